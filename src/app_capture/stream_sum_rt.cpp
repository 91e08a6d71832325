// Real-time code: see stream_sum_rt.h.
#include "app_capture/stream_sum_rt.h"

#include <algorithm>

namespace vz {

// Sums several 16-bit stereo streams into one float output through a ring addressed by absolute
// frame numbers. add puts a stream's frames at its lane's cursor; emit_ready then sends out what
// the live lanes have covered, and out_pos_ is the first frame not sent yet. No method locks, so
// calls must not overlap.
StreamSum::StreamSum(Writer writer) : writer_(std::move(writer)), ring_(new float[kCapacity * 2]()) {}

StreamSum::Lane* StreamSum::lane_of(uint32_t stream) {
  Lane* free_lane = nullptr;
  for (Lane& l : lanes_) {
    if (l.live && l.stream == stream) return &l;
    if (!l.live && !free_lane) free_lane = &l;
  }
  if (!free_lane) return nullptr;
  *free_lane = Lane{stream, out_pos_, true};
  return free_lane;
}

void StreamSum::add(uint32_t stream, const int16_t* frames, size_t count) {
  Lane* lane = lane_of(stream);
  if (!lane) return;
  if (lane->cursor < out_pos_) lane->cursor = out_pos_;  // it fell behind: what it sends now is new
  for (size_t f = 0; f < count; ++f) {
    // A full ring: the oldest frames go out as they are.
    if (lane->cursor - out_pos_ >= kCapacity) emit(lane->cursor - kCapacity + 1);
    float* at = &ring_[(lane->cursor % kCapacity) * 2];
    // Null frames add nothing but still move the cursor, so they count as silence.
    if (frames) {
      at[0] += static_cast<float>(frames[f * 2]) / 32768.0f;
      at[1] += static_cast<float>(frames[f * 2 + 1]) / 32768.0f;
    }
    ++lane->cursor;
  }
  emit_ready();
}

void StreamSum::end(uint32_t stream) {
  for (Lane& l : lanes_)
    if (l.live && l.stream == stream) {
      tail_ = std::max(tail_, l.cursor);
      l.live = false;
    }
  emit_ready();
}

void StreamSum::emit_ready() {
  uint64_t slowest = UINT64_MAX, lead = out_pos_;
  for (const Lane& l : lanes_) {
    if (!l.live) continue;
    slowest = std::min(slowest, std::max(l.cursor, out_pos_));
    lead = std::max(lead, l.cursor);
  }
  if (slowest == UINT64_MAX) {
    emit(tail_);  // no stream left: everything covered goes out
    return;
  }
  lead = std::max(lead, tail_);
  uint64_t until = slowest;
  // Slowest 100 with lead 100 + kMaxLead + 30 sends up to 130, so a stalled stream holds the
  // others back by kMaxLead frames at most.
  if (lead - until > kMaxLead) until = lead - kMaxLead;
  emit(until);
}

void StreamSum::emit(uint64_t until) {
  while (out_pos_ < until) {
    const size_t at = static_cast<size_t>(out_pos_ % kCapacity);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(until - out_pos_, kCapacity - at));
    float* chunk = &ring_[at * 2];
    if (writer_) writer_(chunk, n);
    // add accumulates into the ring, so sent frames must be zeroed before their slots are reused.
    std::fill(chunk, chunk + n * 2, 0.0f);
    out_pos_ += n;
  }
}

}  // namespace vz
