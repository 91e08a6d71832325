// Real-time code: the render callback of a playback output. Pulls the mixer (the device layer hands over
// a zeroed buffer, so before the mixer is in place the output is silence).
#include <cstring>

#include "platform/playback/output_impl.h"

namespace vz::playback::detail {

void OutputImpl::render(float* out, size_t frames) {
  Source* s = source.load(std::memory_order_acquire);
  if (!s) return;
  size_t n = s->read(out, frames);
  if (n < frames) std::memset(out + n * s->channels(), 0, (frames - n) * s->channels() * sizeof(float));
}

}  // namespace vz::playback::detail
