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
  // `frames` frames at once: `music` holds them interleaved (left, right, …), `voice` one sample each.
  // Each frame is what `frame` gives it; the rings are looked at, and the settings, actions and
  // flags read, once per ChannelBank's block of frames (a few milliseconds of sound at most), or once
  // for the whole call when it is silent and nothing can sound.
  // Answers whether every frame came out +0 (programme and monitor). A block of +0 music and voice with
  // no caller or return and the bus channels at rest moves only the meters and power estimates (unless
  // the quiet path is off: tests compare the two).
  bool block(const float* music, const float* voice, size_t frames, float volume, CallMixOutput* out);
  void set_quiet_path(bool on) { quiet_path_ = on; }
  const std::shared_ptr<CallMixShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<CallMixShared> shared_;
  std::array<RingCursor, kCallerCount> capture_;
  std::array<RingCursor, kCallerCount> return_;
  // Lane i: caller i; then the music and the host, which go through in the same pass as the callers.
  static constexpr size_t kMusicLane = kCallerCount, kHostLane = kCallerCount + 1;
  using Bank = ChannelBank<kCallerCount / 4 + 1>;
  Bank dsp_;
  ChannelBank<1> master_dsp_;
  static constexpr size_t kBlock = ChannelBank<1>::kBlockFrames;
  void run_block(const float* music, const float* voice, size_t frames, float volume, CallMixOutput* out);
  void refresh_rings();
  // The block as run_block would make it of +0 music and voice, when nothing in it can sound; false
  // (having changed nothing that run_block would not) when something can.
  bool run_quiet(size_t frames, CallMixOutput* out);
  void forget_ended_captures();
  // The master channel over the programme sums in master_left_/master_right_, into `out` with its meter.
  void run_master(size_t frames, CallMixOutput* out);
  bool quiet_path_ = true;
  // The frames of a block on their way through the banks, frame after frame.
  float in_left_[kBlock * Bank::kLanes], in_right_[kBlock * Bank::kLanes];
  float out_left_[kBlock * Bank::kLanes], out_right_[kBlock * Bank::kLanes];
  float master_left_[kBlock * 4], master_right_[kBlock * 4];
  // Each caller's level and contribution, frame after frame ([frame][caller]), and the music and host.
  struct Rows {
    float level_l[kBlock][kCallerCount], level_r[kBlock][kCallerCount];
    float contribution_l[kBlock][kCallerCount], contribution_r[kBlock][kCallerCount];
    float music_l[kBlock], music_r[kBlock], host_l[kBlock], host_r[kBlock];
  } rows_;
  // Each caller's return, caller after caller ([caller][frame]).
  float return_l_[kCallerCount][kBlock], return_r_[kCallerCount][kBlock];
  std::array<float, kCallerCount> on_air_gain_{};
  uint32_t changes_seen_ = 0;
  uint32_t capture_mask_ = 0;  // callers whose capture cursor may hold a live ring
  uint32_t return_mask_ = 0;   // callers whose return cursor may hold a live ring
};

}  // namespace vz
