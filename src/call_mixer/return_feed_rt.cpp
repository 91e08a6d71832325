// Real-time code: the return source, read on the return output's render thread. No locks, no
// allocation, no system calls.
#include "call_mixer/return_feed.h"

namespace vz {

size_t ReturnSource::read(float* out, size_t frames) {
  CaptureRing& ring = *ring_;
  for (size_t f = 0; f < frames; ++f) {
    float l = 0.0f, r = 0.0f;
    if (!ring.active()) {
      primed_ = false;
    } else {
      ring.take(primed_, l, r);
    }
    out[2 * f] = l;
    out[2 * f + 1] = r;
  }
  return frames;
}

}  // namespace vz
