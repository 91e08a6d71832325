// Real-time code: runs on the output device's render thread. No locks (the tap slot is only ever
// tried), no allocation, no system calls.
#include "audio/pcm_tap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/pcm_queue.h"

namespace vz {

int16_t pcm_sample_from_float(float x) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  // The scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, while 0.5 gives 16383.5 and
  // rounds to 16384.
  float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  float r = std::round(c);  // halves away from zero
  r = std::clamp(r, -32768.0f, 32767.0f);
  return static_cast<int16_t>(r);
}

// Needs a sender with a queue; push() tests for that first.
PcmSend PcmSender::try_send(const int16_t* samples, size_t count) {
  detail::PcmQueue& q = *queue_;
  if (!q.receiver_alive.load(std::memory_order_acquire)) return PcmSend::Disconnected;
  size_t tail = q.tail.load(std::memory_order_relaxed);
  size_t head = q.head.load(std::memory_order_acquire);
  // With 96 slots, tail 96 and head 0 means full; the new chunk is refused and queued ones stay
  // untouched.
  if (tail - head >= q.capacity) return PcmSend::Full;
  PcmChunk& slot = q.slots[tail % q.capacity];
  count = std::min(count, kPcmChunkSamples);
  std::memcpy(slot.samples.data(), samples, count * sizeof(int16_t));
  slot.length = static_cast<uint32_t>(count);
  // Publishes the slot: the release store must follow the copy, or the reader could see unfinished
  // samples.
  q.tail.store(tail + 1, std::memory_order_release);
  return PcmSend::Sent;
}

bool PcmTap::try_lock_slot() {
  bool expected = false;
  return slot_busy_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
}

void PcmTap::unlock_slot() { slot_busy_.store(false, std::memory_order_release); }

void PcmTap::push(const int16_t* samples, size_t count) {
  if (!active_.load(std::memory_order_acquire)) return;
  if (!try_lock_slot()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // With no sender installed the chunk is discarded without counting as a drop.
  if (sender_) {
    switch (sender_.try_send(samples, count)) {
      case PcmSend::Sent:
        break;
      case PcmSend::Full:
        dropped_.fetch_add(1, std::memory_order_relaxed);
        break;
      case PcmSend::Disconnected:
        active_.store(false, std::memory_order_release);
        break;
    }
  }
  unlock_slot();
}

}  // namespace vz
