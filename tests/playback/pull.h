// Test helper: pulls a source to its end (or a frame limit) the way a render thread would.
#pragma once
#include <thread>
#include <vector>

#include "platform/playback/source.h"

namespace vz::test {

// Reads blocks of `block` frames until the source is exhausted or `limit` frames are in. Starved reads
// are retried (a decoder thread may be behind), up to `patience` empty reads in a row, 1 ms apart.
inline std::vector<float> pull(vz::playback::Source& s, size_t limit = 1u << 26, size_t block = 512,
                               int patience = 5000) {
  std::vector<float> out;
  std::vector<float> buf(block * s.channels());
  int idle = 0;
  while (out.size() / s.channels() < limit) {
    size_t want = std::min(block, limit - out.size() / s.channels());
    size_t n = s.read(buf.data(), want);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n * s.channels()));
    if (n < want) {
      if (s.exhausted()) break;
      if (n == 0 && ++idle > patience) break;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      idle = 0;
    }
  }
  return out;
}

}  // namespace vz::test
