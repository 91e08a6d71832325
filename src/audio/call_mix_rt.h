// Real-time code: the call mix's frame, where the programme is assembled on the master output's render
// thread: music, host and the 16 callers each through their channel processing, the on-air sum, each
// caller's N-1 return written into its return ring, and the master channel. No locks (ring hand-over
// only tries a flag), no allocation, no system calls.
#pragma once
#include <array>
#include <memory>

#include "audio/call_mix_state.h"

namespace vz {

struct CallMixOutput {
  float left = 0.0f;
  float right = 0.0f;
  float monitor_left = 0.0f;
  float monitor_right = 0.0f;
};

class CallMixRender {
 public:
  // Command side: takes each slot's current rings (waiting for the slot flag).
  explicit CallMixRender(std::shared_ptr<CallMixShared> shared);
  // One frame: the music frame, the host's mono voice sample and the master volume (already clamped).
  CallMixOutput frame(float music_left, float music_right, float voice, float volume);
  const std::shared_ptr<CallMixShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<CallMixShared> shared_;
  std::array<RingCursor, kCallerCount> capture_;
  std::array<RingCursor, kCallerCount> return_;
  // Lane i: caller i; then the music and the host, which go through in the same pass as the callers.
  static constexpr size_t kMusicLane = kCallerCount, kHostLane = kCallerCount + 1;
  ChannelBank<kCallerCount / 4 + 1> dsp_;
  ChannelBank<1> master_dsp_;
  std::array<float, kCallerCount> on_air_gain_{};
  uint32_t changes_seen_ = 0;
  uint32_t capture_mask_ = 0;  // callers whose capture cursor may hold a live ring
  uint32_t return_mask_ = 0;   // callers whose return cursor may hold a live ring
};

// Peak meter rule: max(peak × 0.9998, min(|x|, 2)).
inline void meter(MeterCell& m, float x) {
  const float a = x < 0 ? -x : x;
  const float v = m.load() * 0.9998f;
  const float c = a < 2.0f ? a : 2.0f;
  m.store(v > c ? v : c);
}

}  // namespace vz
