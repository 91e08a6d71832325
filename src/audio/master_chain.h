// The master chain of the master bus, inner to outer: player mixer → CallMixSource → limiter →
// MasterMeterSource → MasterRecordingSource (recording and LIVE taps) → MixMinusMonitorSource →
// limiter → MonitorSource. It runs at 44,100 Hz stereo float, never ends and cannot seek.
// Render-side code is in master_chain_rt.cpp.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <optional>

#include "audio/pcm_tap.h"
#include "audio/call_mix_rt.h"
#include "audio/voice_ring_rt.h"

namespace vz {

inline constexpr uint32_t kMasterSampleRate = 44100;
inline constexpr uint16_t kMasterChannels = 2;

// A lock-free shared f32 cell (relaxed loads and stores; never torn).
class F32Cell {
 public:
  explicit F32Cell(float v = 0.0f) : v_(v) {}
  float load() const { return v_.load(std::memory_order_relaxed); }
  void store(float v) { v_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<float> v_;
};

// Master meter cells published by the render thread.
struct MasterLevels {
  F32Cell left{0.0f};
  F32Cell right{0.0f};
  std::atomic<bool> clipped{false};
  void reset() {
    left.store(0.0f);
    right.store(0.0f);
    clipped.store(false, std::memory_order_relaxed);
  }
  // Read and clear in one step: a clip is reported once.
  bool take_clipped() { return clipped.exchange(false, std::memory_order_relaxed); }
};

// The call mixer's master meter pair (meter = max(meter × 0.9998, min(|x|, 2))).
struct MasterMeterPair {
  F32Cell left{0.0f};
  F32Cell right{0.0f};
};

// Limiter settings shared by both limiters (threshold −1 dB, knee 2 dB, attack 3 ms,
// release 50 ms at 44,100 Hz).
struct LimiterConstants {
  static constexpr float threshold_db = -1.0f;
  static constexpr float knee_db = 2.0f;
  static constexpr float attack = 0.99246991f;
  static constexpr float release = 0.99954659f;
  static constexpr float inv_8_knee = 0.0625f;
};

// Stereo-linked limiter; samples alternate left, right.
class Limiter {
 public:
  float process(float x);
  // `samples` (an even count) in place, exactly as process takes them one after another. While the
  // envelope rests and gives no reduction, a block below the knee passes untouched.
  void process_block(float* x, size_t samples);
  // `samples` (an even count) of +0 samples, whose output is +0 each: only the envelope moves, exactly as
  // process moves it, until it comes to rest (then a silent sample changes nothing).
  void run_silence(size_t samples);
  bool at_rest() const { return resting_[0] && resting_[1]; }
  void reset() { *this = Limiter(); }
  // Below this reduction (dB) the gain 10^(−reduction/20) is 1 in 32-bit floats: no power is taken.
  static constexpr float kNoReduction = 1e-7f;

 private:
  // One sample's envelope step of channel c for a bias in dB; notes whether the channel rests.
  void step(unsigned c, float bias);
  bool resting_[2] = {true, true};  // a sample below the knee leaves the channel's envelope as it is
  float integrator_[2] = {0.0f, 0.0f};
  float peak_[2] = {0.0f, 0.0f};
  unsigned channel_ = 0;
};

// The static part of the limiter curve: the bias in dB for an input level in dB.
float limiter_bias_db(float level_db);

inline constexpr uint32_t kMeterPeriodSamples = 4410;  // 2,205 frames, 50 ms

class MasterMeterSource {
 public:
  MasterMeterSource(std::shared_ptr<MasterLevels> levels, std::shared_ptr<MasterMeterPair> mixer_meter)
      : levels_(std::move(levels)), mixer_meter_(std::move(mixer_meter)) {}
  float process(float x);
  // `samples` (an even count) of +0 samples, exactly as process takes them.
  void run_silence(size_t samples);

 private:
  std::shared_ptr<MasterLevels> levels_;
  std::shared_ptr<MasterMeterPair> mixer_meter_;  // may be null
  uint64_t counter_ = 0;
  unsigned channel_ = 0;
  float peak_[2] = {0.0f, 0.0f};
};

// Hands every programme sample to the recording and LIVE taps and passes it on.
class MasterRecordingSource {
 public:
  MasterRecordingSource(std::shared_ptr<RecordingPcmTap> recording, std::shared_ptr<BroadcastPcmTap> live)
      : recording_(std::move(recording)), live_(std::move(live)) {}
  float process(float x);
  // Neither tap takes samples: the block's programme goes nowhere.
  bool taps_off() const { return !recording_->active() && !(live_ && live_->active()); }
  // `samples` (an even count) while both taps are off, exactly as process takes them.
  void run_untapped(size_t samples) {
    (void)samples;
    rec_buf_.n = live_buf_.n = 0;
  }

 private:
  struct Buffer {
    std::array<int16_t, kPcmChunkSamples> s{};
    size_t n = 0;
  };
  std::shared_ptr<RecordingPcmTap> recording_;
  std::shared_ptr<BroadcastPcmTap> live_;  // may be null
  Buffer rec_buf_;
  Buffer live_buf_;
  unsigned parity_ = 0;  // 0 before a left sample
};

// What the player mixer offers the chain: a block of interleaved stereo samples, always full.
class ProgrammeInput {
 public:
  virtual ~ProgrammeInput() = default;
  virtual void read(float* interleaved, size_t samples) = 0;
};

// The call mix, where the programme is assembled: the player mixer's music, the presenter's voice (the
// host channel, read from the engine's voice ring) and the 16 callers, each through its channel
// processing and times the master volume (not finite → 0, clamped to [0, 1.5]); then the master channel.
// The monitor sample is the music plus the callers on local monitor: the host microphone is never part
// of it. A whole frame is computed at once so both channels of every input are processed together.
class CallMixSource {
 public:
  // `voice_ring` may be null: no host channel. `call_mix` may be null: a private, idle mixer.
  CallMixSource(std::shared_ptr<F32Cell> master_volume, std::shared_ptr<VoiceRing> voice_ring,
                std::shared_ptr<CallMixShared> call_mix);
  // The call mix of `frames` frames of music (interleaved), at most kMaxFrames at once.
  static constexpr size_t kMaxFrames = 512;
  // Answers whether every frame came out +0 (programme and monitor).
  bool process_block(const float* music, size_t frames, CallMixOutput* out);
  void set_quiet_path(bool on) { mix_.set_quiet_path(on); }

 private:
  std::shared_ptr<F32Cell> master_volume_;
  std::optional<VoiceRingReader> voice_;
  CallMixRender mix_;
  std::array<float, kMaxFrames> voice_samples_{};
};

float clamp_master_volume(float v);

// Pulls the programme sample (already metered and tapped) and returns the monitor sample instead.
class MixMinusMonitorSource {
 public:
  explicit MixMinusMonitorSource(std::shared_ptr<F32Cell> monitor_sample)
      : monitor_sample_(std::move(monitor_sample)) {}
  float process(float /*programme*/) const { return monitor_sample_->load(); }
  // A block: the programme's samples (already metered and tapped) are replaced by the monitor's; the
  // cell is left with the last of them, as sample by sample.
  void process_block(float* programme, const float* monitor, size_t samples) const {
    std::copy(monitor, monitor + samples, programme);
    if (samples > 0) monitor_sample_->store(monitor[samples - 1]);
  }

 private:
  std::shared_ptr<F32Cell> monitor_sample_;
};

// Outer limiter output × the monitor volume.
class MonitorSource {
 public:
  explicit MonitorSource(std::shared_ptr<F32Cell> monitor_volume) : monitor_volume_(std::move(monitor_volume)) {}
  float process(float x) const { return x * monitor_volume_->load(); }

 private:
  std::shared_ptr<F32Cell> monitor_volume_;
};

// The whole chain; `render` is called by the output stream's render thread.
class MasterChain {
 public:
  struct Shared {
    std::shared_ptr<MasterLevels> levels;
    std::shared_ptr<MasterMeterPair> mixer_master_meter;  // may be null
    std::shared_ptr<RecordingPcmTap> recording_tap;
    std::shared_ptr<BroadcastPcmTap> live_tap;  // may be null
    std::shared_ptr<F32Cell> monitor_volume;
    std::shared_ptr<F32Cell> master_volume;
    std::shared_ptr<VoiceRing> voice_ring;         // the host channel's ring; may be null
    std::shared_ptr<CallMixShared> call_mix = {};  // the call mixer's shared block; may be null
  };
  MasterChain(std::shared_ptr<ProgrammeInput> input, Shared shared);

  // Fills `samples` interleaved stereo samples (an even count). Never ends.
  void render(float* out, size_t samples);
  const std::shared_ptr<F32Cell>& monitor_sample() const { return monitor_sample_; }
  // While the programme is silent (no music, voice or caller and both taps off), the chain does only
  // what changes its state and gives the same samples as the full path; off makes every block take the
  // full path (tests compare the two). Samples that took the short path so far, for tests.
  void set_quiet_path(bool on) {
    quiet_path_ = on;
    call_mix_.set_quiet_path(on);
  }
  uint64_t quiet_samples() const { return quiet_samples_; }

 private:
  static constexpr size_t kBlock = CallMixSource::kMaxFrames * 2;
  // Everything after the call mix, for a block of frames_ (stage after stage: each stage's state
  // depends on its own samples alone).
  void finish_block(float* out, size_t samples);
  std::shared_ptr<ProgrammeInput> input_;
  std::shared_ptr<F32Cell> monitor_sample_;
  CallMixSource call_mix_;
  Limiter inner_;
  MasterMeterSource meter_;
  MasterRecordingSource taps_;
  MixMinusMonitorSource mix_minus_;
  Limiter outer_;
  MonitorSource monitor_;
  std::vector<float> scratch_;
  std::vector<CallMixOutput> frames_;
  std::vector<float> monitor_block_;
  bool quiet_path_ = true;
  uint64_t quiet_samples_ = 0;
};

}  // namespace vz
