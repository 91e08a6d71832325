// Real-time code: one mixer channel's settings block and its per-frame processing (action ramp, mono,
// three-band equaliser, fader with mute, level control, gate, compressor, limiter), run four channels
// at a time in vector registers. The render thread reads settings through the sequence counter and
// never waits; nothing here locks, allocates or calls the system. Transcendental functions run only
// when settings change, and in the compressor while it compresses.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/lanes_rt.h"
#include "records/mixer_records.h"

namespace vz {

inline constexpr double kMixRateHz = 44100.0;
inline constexpr uint16_t kEqSlewFrames = 441;

// The 19 settings as 32-bit words, then the sequence counter (odd while a writer is inside).
class ChannelParams {
 public:
  ChannelParams();
  // Command side, one writer at a time (the engine's lock).
  void publish(const ChannelSettings& s);
  // Command side: the settings as last published.
  ChannelSettings current() const;
  // Render side: the settings if a consistent read succeeded, with the counter seen.
  bool try_read(uint32_t& counter, ChannelSettings& out) const;
  uint32_t counter() const { return seq_.load(std::memory_order_acquire); }

 private:
  std::array<std::atomic<uint32_t>, 19> words_;
  std::atomic<uint32_t> seq_{0};
};

// The ramp target of a channel: level and fade time, stored as one 64-bit word.
class ChannelAction {
 public:
  ChannelAction() { set(1.0f, 0); }
  void set(float level, uint32_t fade_ms);
  uint64_t word() const { return word_.load(std::memory_order_acquire); }
  float level() const;
  uint32_t fade_ms() const { return static_cast<uint32_t>(word() >> 32); }
  static uint64_t pack(float level, uint32_t fade_ms);

 private:
  std::atomic<uint64_t> word_{0};
};

// "Параметры канала вне допустимого диапазона" at the first field out of range, else none.
const char* validate_channel_settings(const ChannelSettings& s);
inline constexpr const char* kChannelSettingsOutOfRange = "Параметры канала вне допустимого диапазона";

// Peaking-equaliser coefficients of a band (b0, b1, b2, a1, a2); identity below 0.0001 dB.
std::array<double, 5> peaking_band(double centre_hz, double gain_db);
inline constexpr double kBandCentres[3] = {80.0, 1000.0, 10000.0};

struct Frame {
  float left = 0.0f;
  float right = 0.0f;
};

// The results of the settings that the processing works with, as 32-bit values.
struct ChannelDerived {
  float threshold, exponent, attack, release, gate_threshold, ceiling, level_target, level_max;
};

// The processing state of 4 × Groups channels, kept lane by lane (structure of arrays) so that one pass
// of vector arithmetic runs four channels at once with exactly the arithmetic of one channel alone.
// Belongs to the render thread.
template <size_t Groups>
class ChannelBank {
 public:
  static constexpr size_t kLanes = 4 * Groups;
  ChannelBank();
  // Back to the default state (the settings are read again at the next frame).
  void reset(size_t lane);
  // The lane's settings block and action, read at every frame; both outlive the bank.
  void bind(size_t lane, const ChannelParams* params, const ChannelAction* action);
  // One frame of the lanes in `mask` (bit i = lane i); inputs and outputs hold kLanes values each. The
  // other lanes of a group that runs are run too, on the input given, without their settings, actions
  // and slews: such a lane's state and output mean nothing until it is reset.
  void process(const float* in_left, const float* in_right, float* out_left, float* out_right, uint32_t mask);
  // Up to kBlockFrames frames, frame after frame (frame f's values at [f × kLanes, (f + 1) × kLanes)).
  // The settings and actions are read at the first frame. While no lane that counts ramps or slews, each
  // stage runs over the whole block before the next (their chains overlap in the processor) with exactly
  // the arithmetic of `process`; otherwise the block goes frame by frame as `process` does.
  static constexpr size_t kBlockFrames = 32;
  void process_block(const float* in_left, const float* in_right, float* out_left, float* out_right, size_t frames,
                     uint32_t mask);
  // Reads the settings and actions of the lanes in `mask` as process_block does; true when every group
  // with such a lane is at rest (switched off in every stage, nothing moving), so that +0 in gives +0 out.
  bool quiet(uint32_t mask);
  // After quiet(mask) said true: `frames` frames of +0 through the groups of `mask`, exactly as
  // process_block takes them, without the outputs (all +0): only the power estimates move, until a frame
  // no longer changes them.
  void run_quiet(uint32_t mask, size_t frames);

  // Read-outs for tests and meters.
  const ChannelDerived& derived(size_t lane) const { return derived_[lane]; }
  std::array<double, 5> band_coefficients(size_t lane, int band) const;
  float fader(size_t lane) const { return fader_[lane / 4][lane % 4]; }
  float compressor_gain(size_t lane) const { return comp_gain_[lane / 4][lane % 4]; }
  float gate_gain(size_t lane) const { return gate_gain_[lane / 4][lane % 4]; }
  float level_gain(size_t lane) const { return level_gain_[lane / 4][lane % 4]; }
  float power(size_t lane) const { return power_[lane / 4][lane % 4]; }
  float action_gain(size_t lane) const { return act_current_[lane / 4][lane % 4]; }

 private:
  using F4 = lanes::F4;
  using I4 = lanes::I4;
  using D2 = lanes::D2;
  // One equaliser band of every lane. The coefficients and states are in pairs of lanes (D2 h holds
  // lanes 2h and 2h + 1); slews are stepped lane by lane, as they are rare.
  struct Bands {
    D2 c[5][2 * Groups];
    D2 s1l[2 * Groups], s2l[2 * Groups], s1r[2 * Groups], s2r[2 * Groups];
    double target[5][kLanes];
    double step[5][kLanes];
    uint16_t steps_left[kLanes];
    uint32_t slewing = 0;   // lanes with steps left
    uint32_t identity = 0;  // lanes not slewing whose coefficients are the identity
    uint32_t idle = 0;      // identity lanes whose states are empty: they pass their input exactly
    I4 idle_lanes[Groups];  // `idle` as a lane mask
  };
  // Settings and actions of the lanes that count; answers the groups that run, in order.
  size_t read_settings(uint32_t mask, size_t (&groups)[Groups]);
  // One frame's action ramps and equaliser slews.
  void step(uint32_t mask);
  // No lane that counts ramps or slews.
  bool steady(uint32_t mask) const;
  // The lanes of group g that pass their input exactly, as bits of the group (0 to 15).
  uint32_t resting(size_t g) const;
  void pick_up(size_t lane);
  void accept(size_t lane, const ChannelSettings& s);
  void derive(size_t lane, const ChannelSettings& s);
  void take_action(size_t lane, uint64_t word);
  void set_coefficients(Bands& b, size_t lane, const std::array<double, 5>& c);
  void update_idle(Bands& b, size_t lane);
  uint32_t twin_lanes(size_t g) const;
  void run(const size_t* groups, size_t n, uint32_t mask, const float* in_left, const float* in_right, float* out_left,
           float* out_right, size_t frames);
  template <bool Every>
  void stages(const size_t* groups, size_t n, uint32_t mask, const float* in_left, const float* in_right,
              float* out_left, float* out_right, size_t frames);

  Bands bands_[3];
  // Action ramp.
  F4 act_current_[Groups];
  float act_target_[kLanes], act_step_[kLanes];
  uint32_t act_frames_[kLanes];
  uint64_t act_seen_[kLanes];
  uint32_t ramping_ = 0;
  // Lanes whose left and right equaliser states are equal in every band: fed the same sample on both
  // sides (a mono caller, or mono on), such a lane's right side is its left side, computed once.
  uint32_t twin_ = 0;
  uint32_t transparent_ = 0;  // lanes whose every stage is switched off (gain 1, not muted, not mono)
  // Gains.
  F4 fader_[Groups], comp_gain_[Groups], gate_gain_[Groups], level_gain_[Groups], power_[Groups];
  // The settings as the processing uses them: a switched-off stage has a threshold it never passes.
  F4 fader_target_[Groups];    // 0 when muted, else the gain
  F4 comp_threshold_[Groups];  // the threshold, +inf when the compressor is off
  F4 threshold_[Groups], exponent_[Groups], attack_[Groups], release_[Groups];
  F4 gate_threshold_[Groups];  // −inf when the gate is off
  F4 ceiling_[Groups];         // +inf when the limiter is off
  F4 level_target_[Groups], level_max_[Groups];
  I4 mono_[Groups], auto_level_[Groups];
  // Settings pick-up.
  const ChannelParams* params_[kLanes];
  const ChannelAction* actions_[kLanes];
  uint32_t counter_seen_[kLanes];
  uint32_t have_counter_ = 0;
  ChannelDerived derived_[kLanes];
  ChannelSettings cached_[kLanes];
  // What one stage of a block hands the next, frame by frame (kept here, not on the render thread's stack).
  struct Stages {
    F4 l[kBlockFrames][Groups], r[kBlockFrames][Groups], d[kBlockFrames][Groups];
    F4 fader[kBlockFrames][Groups], level[kBlockFrames][Groups], gate[kBlockFrames][Groups];
    F4 wanted[kBlockFrames][Groups];
  } stages_;
};

extern template class ChannelBank<1>;
extern template class ChannelBank<5>;

// One channel on its own (the bus channels' form, and the one tests drive).
class ChannelDsp {
 public:
  void reset() { bank_.reset(0); }
  Frame process(Frame in, const ChannelParams& params, const ChannelAction& action);

  // Read-outs for tests and meters.
  using Derived = ChannelDerived;
  const Derived& derived() const { return bank_.derived(0); }
  std::array<double, 5> band_coefficients(int band) const { return bank_.band_coefficients(0, band); }
  float fader() const { return bank_.fader(0); }
  float compressor_gain() const { return bank_.compressor_gain(0); }
  float gate_gain() const { return bank_.gate_gain(0); }
  float level_gain() const { return bank_.level_gain(0); }
  float power() const { return bank_.power(0); }
  float action_gain() const { return bank_.action_gain(0); }

 private:
  ChannelBank<1> bank_;
};

}  // namespace vz
