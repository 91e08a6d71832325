// Real-time code: one mixer channel's settings block and its per-frame processing (action ramp, mono,
// three-band equaliser, fader with mute, level control, gate, compressor, limiter). The render thread
// reads settings through the sequence counter and never waits; nothing here locks, allocates or calls
// the system. Transcendental functions run only when settings change, and in the compressor while it
// compresses.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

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

// One channel's processing state; belongs to the render thread.
class ChannelDsp {
 public:
  ChannelDsp();
  void reset() { *this = ChannelDsp(); }
  Frame process(Frame in, const ChannelParams& params, const ChannelAction& action);

  // Read-outs for tests and meters.
  struct Derived {
    float threshold, exponent, attack, release, gate_threshold, ceiling, level_target, level_max;
  };
  const Derived& derived() const { return derived_; }
  const std::array<double, 5>& band_coefficients(int band) const { return bands_[band].c; }
  float fader() const { return fader_; }
  float compressor_gain() const { return comp_gain_; }
  float gate_gain() const { return gate_gain_; }
  float level_gain() const { return level_gain_; }
  float power() const { return power_; }
  float action_gain() const { return act_current_; }

 private:
  struct Band {
    double s1[2] = {0, 0};
    double s2[2] = {0, 0};
    std::array<double, 5> c{1, 0, 0, 0, 0};
    std::array<double, 5> target{1, 0, 0, 0, 0};
    std::array<double, 5> step{0, 0, 0, 0, 0};
    uint16_t steps_left = 0;
    bool idle = true;      // flat, not slewing, empty states
    bool identity = true;  // not slewing and the coefficients are the identity
  };
  void accept(const ChannelSettings& s);
  void derive(const ChannelSettings& s);
  static void filter(Band& b, float& left, float& right);
  static bool flat(const Band& b);

  Band bands_[3];
  uint64_t act_seen_;
  float act_current_ = 1.0f, act_target_ = 1.0f, act_step_ = 0.0f;
  uint32_t act_frames_ = 0;
  float fader_ = 1.0f, comp_gain_ = 1.0f, gate_gain_ = 1.0f, level_gain_ = 1.0f, power_ = 0.0f;
  bool have_counter_ = false;
  bool transparent_ = true;
  uint32_t counter_seen_ = 0;
  Derived derived_{};
  ChannelSettings cached_;
};

}  // namespace vz
