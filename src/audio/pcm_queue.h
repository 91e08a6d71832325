// Internal: the preallocated ring behind a PCM channel (one producer at a time, one consumer).
#pragma once
#include <atomic>
#include <cstddef>
#include <vector>

#include "audio/pcm_tap.h"

namespace vz::detail {

struct PcmQueue {
  explicit PcmQueue(size_t cap) : capacity(cap == 0 ? 1 : cap), slots(capacity) {}
  const size_t capacity;
  std::vector<PcmChunk> slots;
  std::atomic<size_t> head{0};  // next to read (consumer)
  std::atomic<size_t> tail{0};  // next to write (producer)
  std::atomic<int> senders{0};
  std::atomic<bool> receiver_alive{true};
};

}  // namespace vz::detail
