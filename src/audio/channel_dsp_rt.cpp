// Real-time code: the channel processing. No locks, no allocation, no system calls.
#include "audio/channel_dsp_rt.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace vz {

namespace {

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
float ffrom(uint32_t w) { return std::bit_cast<float>(w); }

std::array<uint32_t, 19> to_words(const ChannelSettings& s) {
  return {fbits(s.gain),
          s.muted ? 1u : 0u,
          s.compressor ? 1u : 0u,
          s.limiter ? 1u : 0u,
          s.gate ? 1u : 0u,
          s.mono ? 1u : 0u,
          s.eqEnabled ? 1u : 0u,
          fbits(s.eqBassDb),
          fbits(s.eqMidDb),
          fbits(s.eqTrebleDb),
          fbits(s.compressorThresholdDb),
          fbits(s.compressorRatio),
          fbits(s.compressorAttackMs),
          fbits(s.compressorReleaseMs),
          fbits(s.limiterCeilingDb),
          fbits(s.gateThresholdDb),
          s.autoLevel ? 1u : 0u,
          fbits(s.autoLevelTargetDb),
          fbits(s.autoLevelMaxGainDb)};
}

ChannelSettings from_words(const uint32_t* w) {
  ChannelSettings s;
  s.gain = ffrom(w[0]);
  s.muted = w[1] != 0;
  s.compressor = w[2] != 0;
  s.limiter = w[3] != 0;
  s.gate = w[4] != 0;
  s.mono = w[5] != 0;
  s.eqEnabled = w[6] != 0;
  s.eqBassDb = ffrom(w[7]);
  s.eqMidDb = ffrom(w[8]);
  s.eqTrebleDb = ffrom(w[9]);
  s.compressorThresholdDb = ffrom(w[10]);
  s.compressorRatio = ffrom(w[11]);
  s.compressorAttackMs = ffrom(w[12]);
  s.compressorReleaseMs = ffrom(w[13]);
  s.limiterCeilingDb = ffrom(w[14]);
  s.gateThresholdDb = ffrom(w[15]);
  s.autoLevel = w[16] != 0;
  s.autoLevelTargetDb = ffrom(w[17]);
  s.autoLevelMaxGainDb = ffrom(w[18]);
  return s;
}

inline float finite_clamp(float x, float limit) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -limit, limit);
}

// Not finite, or below 1e−25 in magnitude → 0. Written as one range test so it compiles without a
// branch: a NaN fails both comparisons.
inline double flush_state(double s) {
  const double a = std::fabs(s);
  return (a >= 1e-25 && a <= std::numeric_limits<double>::max()) ? s : 0.0;
}

bool in_range(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

ChannelParams::ChannelParams() {
  const auto w = to_words(ChannelSettings{});
  for (size_t i = 0; i < w.size(); ++i) words_[i].store(w[i], std::memory_order_relaxed);
}

void ChannelParams::publish(const ChannelSettings& s) {
  const auto w = to_words(s);
  seq_.fetch_add(1, std::memory_order_acq_rel);
  for (size_t i = 0; i < w.size(); ++i) words_[i].exchange(w[i], std::memory_order_acq_rel);
  seq_.fetch_add(1, std::memory_order_acq_rel);
}

ChannelSettings ChannelParams::current() const {
  uint32_t w[19];
  for (size_t i = 0; i < 19; ++i) w[i] = words_[i].load(std::memory_order_acquire);
  return from_words(w);
}

bool ChannelParams::try_read(uint32_t& counter, ChannelSettings& out) const {
  const uint32_t before = seq_.load(std::memory_order_acquire);
  if (before & 1u) return false;
  uint32_t w[19];
  for (size_t i = 0; i < 19; ++i) w[i] = words_[i].load(std::memory_order_acquire);
  const uint32_t after = seq_.load(std::memory_order_acquire);
  if (after != before) return false;
  counter = before;
  out = from_words(w);
  return true;
}

uint64_t ChannelAction::pack(float level, uint32_t fade_ms) {
  return (static_cast<uint64_t>(fade_ms) << 32) | fbits(level);
}
void ChannelAction::set(float level, uint32_t fade_ms) { word_.store(pack(level, fade_ms), std::memory_order_release); }
float ChannelAction::level() const { return ffrom(static_cast<uint32_t>(word() & 0xffffffffu)); }

const char* validate_channel_settings(const ChannelSettings& s) {
  const bool ok = in_range(s.gain, 0.0f, 2.0f) && in_range(s.eqBassDb, -12.0f, 12.0f) &&
                  in_range(s.eqMidDb, -12.0f, 12.0f) && in_range(s.eqTrebleDb, -12.0f, 12.0f) &&
                  in_range(s.compressorThresholdDb, -48.0f, 0.0f) && in_range(s.compressorRatio, 1.0f, 12.0f) &&
                  in_range(s.compressorAttackMs, 1.0f, 200.0f) && in_range(s.compressorReleaseMs, 10.0f, 2000.0f) &&
                  in_range(s.limiterCeilingDb, -12.0f, 0.0f) && in_range(s.gateThresholdDb, -80.0f, -12.0f) &&
                  in_range(s.autoLevelTargetDb, -30.0f, -9.0f) && in_range(s.autoLevelMaxGainDb, 0.0f, 12.0f);
  return ok ? nullptr : kChannelSettingsOutOfRange;
}

std::array<double, 5> peaking_band(double centre_hz, double gain_db) {
  if (std::fabs(gain_db) < 0.0001) return {1, 0, 0, 0, 0};
  const double A = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * centre_hz / kMixRateHz;
  const double alpha = std::sin(w0) / (2.0 * 0.8);
  const double a0 = 1.0 + alpha / A;
  const double b1 = -2.0 * std::cos(w0) / a0;
  return {(1.0 + alpha * A) / a0, b1, (1.0 - alpha * A) / a0, b1, (1.0 - alpha / A) / a0};
}

ChannelDsp::ChannelDsp() : act_seen_(ChannelAction::pack(1.0f, 0)) { derive(cached_); }

void ChannelDsp::derive(const ChannelSettings& s) {
  auto db = [](float v) { return std::pow(10.0f, v / 20.0f); };
  auto coefficient = [](float ms) { return 1.0f - std::exp(-1.0f / (ms * 44100.0f * 0.001f)); };
  derived_.threshold = db(s.compressorThresholdDb);
  derived_.exponent = 1.0f - 1.0f / s.compressorRatio;
  derived_.attack = coefficient(s.compressorAttackMs);
  derived_.release = coefficient(s.compressorReleaseMs);
  derived_.gate_threshold = db(s.gateThresholdDb);
  derived_.ceiling = db(s.limiterCeilingDb);
  derived_.level_target = db(s.autoLevelTargetDb);
  derived_.level_max = db(s.autoLevelMaxGainDb);
}

void ChannelDsp::accept(const ChannelSettings& s) {
  const float gains[3] = {s.eqBassDb, s.eqMidDb, s.eqTrebleDb};
  const float cached[3] = {cached_.eqBassDb, cached_.eqMidDb, cached_.eqTrebleDb};
  if (s.eqEnabled != cached_.eqEnabled || gains[0] != cached[0] || gains[1] != cached[1] || gains[2] != cached[2]) {
    for (int b = 0; b < 3; ++b) {
      Band& band = bands_[b];
      band.target = peaking_band(kBandCentres[b], s.eqEnabled ? static_cast<double>(gains[b]) : 0.0);
      for (int k = 0; k < 5; ++k) band.step[k] = (band.target[k] - band.c[k]) / kEqSlewFrames;
      band.steps_left = kEqSlewFrames;
      band.idle = false;
      band.identity = false;
    }
  }
  if (s.autoLevel != cached_.autoLevel) power_ = 0.0f;
  cached_ = s;
  transparent_ = !s.mono && !s.muted && s.gain == 1.0f && !s.gate && !s.compressor && !s.autoLevel && !s.limiter;
  derive(s);
}

bool ChannelDsp::flat(const Band& b) {
  return b.steps_left == 0 && b.c[0] == 1.0 && b.c[1] == 0.0 && b.c[2] == 0.0 && b.c[3] == 0.0 && b.c[4] == 0.0 &&
         b.s1[0] == 0.0 && b.s1[1] == 0.0 && b.s2[0] == 0.0 && b.s2[1] == 0.0;
}

// Both channels through one band, side by side so their two chains overlap.
inline void ChannelDsp::filter(Band& b, float& left, float& right) {
  const double xl = left, xr = right;
  const auto& c = b.c;
  const double yl = c[0] * xl + b.s1[0];
  const double yr = c[0] * xr + b.s1[1];
  b.s1[0] = flush_state(c[1] * xl - c[3] * yl + b.s2[0]);
  b.s1[1] = flush_state(c[1] * xr - c[3] * yr + b.s2[1]);
  b.s2[0] = flush_state(c[2] * xl - c[4] * yl);
  b.s2[1] = flush_state(c[2] * xr - c[4] * yr);
  left = finite_clamp(static_cast<float>(yl), 32.0f);
  right = finite_clamp(static_cast<float>(yr), 32.0f);
}

Frame ChannelDsp::process(Frame in, const ChannelParams& params, const ChannelAction& action) {
  // 1. Settings pick-up.
  const uint32_t counter = params.counter();
  if (!(have_counter_ && counter == counter_seen_) && (counter & 1u) == 0) {
    uint32_t seen = 0;
    ChannelSettings s;
    if (params.try_read(seen, s)) {
      accept(s);
      counter_seen_ = seen;
      have_counter_ = true;
    }
  }
  // 2. Action ramp.
  const uint64_t word = action.word();
  if (word != act_seen_) {
    act_seen_ = word;
    act_target_ = ffrom(static_cast<uint32_t>(word & 0xffffffffu));
    const uint64_t product = (word >> 32) * 44100u;
    act_frames_ = product > 0xffffffffull ? 4294967u : static_cast<uint32_t>(product / 1000u);
    if (product < 1000u) {
      act_current_ = act_target_;
      act_frames_ = 0;
    } else {
      act_step_ = (act_target_ - act_current_) / static_cast<float>(act_frames_);
    }
  }
  if (act_frames_ > 0) {
    act_current_ += act_step_;
    if (--act_frames_ == 0) act_current_ = act_target_;
  } else {
    act_current_ = act_target_;
  }
  // A channel whose every stage is at rest and switched off passes its input exactly; only the power
  // estimate moves. This is the common case of the bus channels and is worth the short cut.
  if (transparent_ && act_frames_ == 0 && act_current_ == 1.0f && fader_ == 1.0f && gate_gain_ == 1.0f &&
      comp_gain_ == 1.0f && level_gain_ == 1.0f && bands_[0].idle && bands_[1].idle && bands_[2].idle) {
    const Frame out{finite_clamp(in.left, 32.0f), finite_clamp(in.right, 32.0f)};
    const float m = (out.left * out.left + out.right * out.right) * 0.5f;
    power_ += (m - power_) * 0.00004535f;
    return out;
  }
  // 3. Input gain.
  float l = finite_clamp(in.left * act_current_, 32.0f);
  float r = finite_clamp(in.right * act_current_, 32.0f);
  // 4. Mono.
  if (cached_.mono) l = r = (l + r) * 0.5f;
  // 5. Equaliser.
  for (Band& b : bands_) {
    // A flat band with empty states passes the (already finite, clamped) samples exactly: skip it.
    if (b.idle) continue;
    if (b.steps_left > 0) {
      for (int k = 0; k < 5; ++k) b.c[k] += b.step[k];
      if (--b.steps_left == 0) {
        b.c = b.target;
        b.identity = b.c[0] == 1.0 && b.c[1] == 0.0 && b.c[2] == 0.0 && b.c[3] == 0.0 && b.c[4] == 0.0;
      }
    }
    filter(b, l, r);
    // Only a band that has come to rest on the identity can fall idle, once its states have emptied.
    if (b.identity) b.idle = flat(b);
  }
  // 6. Fader.
  const float fader_target = cached_.muted ? 0.0f : cached_.gain;
  fader_ += std::clamp(fader_target - fader_, -0.0022675737f, 0.0022675737f);
  // 7. Power.
  const float m = (l * l + r * r) * 0.5f;
  power_ += (m - power_) * 0.00004535f;
  // 8. Level control.
  float wanted_level = 1.0f;
  if (cached_.autoLevel && m > 0.000003162f && power_ > 0.000003162f)
    wanted_level = std::clamp(derived_.level_target / std::sqrt(power_), 0.25f, derived_.level_max);
  const float level_rate = !cached_.autoLevel ? 0.002265f : (level_gain_ > wanted_level ? 0.00002267f : 0.000004535f);
  level_gain_ += (wanted_level - level_gain_) * level_rate;
  // 9. Detector.
  const float al = std::fabs(l);
  const float ar = std::fabs(r);
  const float d = (ar > al ? ar : al) * fader_ * level_gain_;
  // 10. Gate.
  const float gate_target = cached_.gate ? (d < derived_.gate_threshold ? 0.0f : 1.0f) : 1.0f;
  gate_gain_ += (gate_target - gate_gain_) * (gate_target > gate_gain_ ? 0.004525f : 0.0002834f);
  // 11. Compressor.
  const float wanted_comp =
      (cached_.compressor && d > derived_.threshold) ? std::pow(derived_.threshold / d, derived_.exponent) : 1.0f;
  comp_gain_ += (wanted_comp - comp_gain_) * (comp_gain_ <= wanted_comp ? derived_.release : derived_.attack);
  // 12. Output.
  const float g = level_gain_ * (fader_ * gate_gain_ * comp_gain_);
  Frame out{finite_clamp(l * g, 32.0f), finite_clamp(r * g, 32.0f)};
  if (cached_.limiter) {
    out.left = std::clamp(out.left, -derived_.ceiling, derived_.ceiling);
    out.right = std::clamp(out.right, -derived_.ceiling, derived_.ceiling);
  }
  return out;
}

}  // namespace vz
