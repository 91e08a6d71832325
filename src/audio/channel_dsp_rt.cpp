// Real-time code: the channel processing, four channels per vector. No locks, no allocation, no system
// calls. Every lane does exactly the arithmetic of the channel alone, in the same order (a select takes
// the place of each branch), so a bank gives the same samples as one channel processed by itself.
#include "audio/channel_dsp_rt.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "audio/power_rt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

using namespace lanes;
using I64x2 = int64_t __attribute__((vector_size(16)));
using F2 = float __attribute__((vector_size(8)));

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();

// Not finite → 0, then clamped to ±limit.
inline F4 finite_clamp4(F4 x, float limit) {
  x = (F4)((I4)x & (abs4(x) <= kFloatMax));
  return clamp4(x, splat(-limit), splat(limit));
}
// A filter state that is not finite, or below 1e−25 in magnitude, becomes 0 (a NaN fails both tests).
inline D2 flush2(D2 s) {
#if defined(__SSE2__)
  // Spelled out: the compiler would make a branch per lane of the generic form, for want of 64-bit lane
  // selects in SSE2.
  const __m128d v = (__m128d)s;
  const __m128d a = _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
  return (D2)_mm_and_pd(v, _mm_and_pd(_mm_cmpge_pd(a, _mm_set1_pd(1e-25)), _mm_cmple_pd(a, _mm_set1_pd(kDoubleMax))));
#else
  const D2 a = (D2)((I64x2)s & 0x7fffffffffffffffLL);
  return (D2)((I64x2)s & ((a >= 1e-25) & (a <= kDoubleMax)));
#endif
}
// Lanes equal in value (filter states are never −0 or NaN, so equal in value is equal in bits).
inline D2 equal2(D2 a, D2 b) {
#if defined(__SSE2__)
  return (D2)_mm_cmpeq_pd((__m128d)a, (__m128d)b);
#else
  return (D2)(a == b);
#endif
}
inline uint32_t bits2(D2 m) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_movemask_pd((__m128d)m));
#else
  return (((I64x2)m)[0] != 0 ? 1u : 0u) | (((I64x2)m)[1] != 0 ? 2u : 0u);
#endif
}
inline D2 and2(D2 a, D2 b) { return (D2)((I64x2)a & (I64x2)b); }
inline D2 low2(F4 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), D2); }
inline D2 high2(F4 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), D2); }
inline F4 join(D2 low, D2 high) {
  const F2 a = __builtin_convertvector(low, F2);
  const F2 b = __builtin_convertvector(high, F2);
  return __builtin_shufflevector(a, b, 0, 1, 2, 3);
}
inline F4 sqrt4(F4 x) {
#if defined(__SSE__)
  return __builtin_ia32_sqrtps(x);
#else
  for (int k = 0; k < 4; ++k) x[k] = std::sqrt(x[k]);
  return x;
#endif
}

// The power estimate of a lane at rest after a frame (left, right).
inline F4 resting_power(F4 power, F4 l, F4 r) { return power + ((l * l + r * r) * 0.5f - power) * 0.00004535f; }

// What unbound lanes read: the default settings, never changed.
const ChannelParams kRestingParams;
const ChannelAction kRestingAction;

}  // namespace

template <size_t G>
ChannelBank<G>::ChannelBank() {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    params_[lane] = &kRestingParams;
    actions_[lane] = &kRestingAction;
    reset(lane);
  }
}

template <size_t G>
void ChannelBank<G>::bind(size_t lane, const ChannelParams* params, const ChannelAction* action) {
  params_[lane] = params;
  actions_[lane] = action;
}

template <size_t G>
void ChannelBank<G>::set_coefficients(Bands& b, size_t lane, const std::array<double, 5>& c) {
  for (int k = 0; k < 5; ++k) b.c[k][lane / 2][lane % 2] = c[k];
}

template <size_t G>
std::array<double, 5> ChannelBank<G>::band_coefficients(size_t lane, int band) const {
  std::array<double, 5> c;
  for (int k = 0; k < 5; ++k) c[k] = bands_[band].c[k][lane / 2][lane % 2];
  return c;
}

template <size_t G>
void ChannelBank<G>::reset(size_t lane) {
  const size_t g = lane / 4, k = lane % 4, h = lane / 2, j = lane % 2;
  const uint32_t bit = 1u << lane;
  for (Bands& b : bands_) {
    set_coefficients(b, lane, {1, 0, 0, 0, 0});
    b.s1l[h][j] = b.s2l[h][j] = b.s1r[h][j] = b.s2r[h][j] = 0.0;
    for (int c = 0; c < 5; ++c) {
      b.target[c][lane] = c == 0 ? 1.0 : 0.0;
      b.step[c][lane] = 0.0;
    }
    b.steps_left[lane] = 0;
    b.slewing &= ~bit;
    b.identity |= bit;
    b.idle |= bit;
    b.idle_lanes[g][k] = -1;
  }
  act_current_[g][k] = 1.0f;
  act_target_[lane] = 1.0f;
  act_step_[lane] = 0.0f;
  act_frames_[lane] = 0;
  act_seen_[lane] = ChannelAction::pack(1.0f, 0);
  ramping_ &= ~bit;
  twin_ |= bit;
  fader_[g][k] = comp_gain_[g][k] = gate_gain_[g][k] = level_gain_[g][k] = 1.0f;
  power_[g][k] = 0.0f;
  have_counter_ &= ~bit;
  counter_seen_[lane] = 0;
  cached_[lane] = ChannelSettings{};
  derive(lane, cached_[lane]);
}

template <size_t G>
void ChannelBank<G>::derive(size_t lane, const ChannelSettings& s) {
  auto db = [](float v) { return std::pow(10.0f, v / 20.0f); };
  auto coefficient = [](float ms) { return 1.0f - std::exp(-1.0f / (ms * 44100.0f * 0.001f)); };
  ChannelDerived& d = derived_[lane];
  d.threshold = db(s.compressorThresholdDb);
  d.exponent = 1.0f - 1.0f / s.compressorRatio;
  d.attack = coefficient(s.compressorAttackMs);
  d.release = coefficient(s.compressorReleaseMs);
  d.gate_threshold = db(s.gateThresholdDb);
  d.ceiling = db(s.limiterCeilingDb);
  d.level_target = db(s.autoLevelTargetDb);
  d.level_max = db(s.autoLevelMaxGainDb);
  const size_t g = lane / 4, k = lane % 4;
  threshold_[g][k] = d.threshold;
  comp_threshold_[g][k] = s.compressor ? d.threshold : kInf;
  exponent_[g][k] = d.exponent;
  attack_[g][k] = d.attack;
  release_[g][k] = d.release;
  gate_threshold_[g][k] = s.gate ? d.gate_threshold : -kInf;
  ceiling_[g][k] = s.limiter ? d.ceiling : kInf;
  level_target_[g][k] = d.level_target;
  level_max_[g][k] = d.level_max;
  mono_[g][k] = s.mono ? -1 : 0;
  auto_level_[g][k] = s.autoLevel ? -1 : 0;
  fader_target_[g][k] = s.muted ? 0.0f : s.gain;
  const bool transparent =
      !s.mono && !s.muted && s.gain == 1.0f && !s.gate && !s.compressor && !s.autoLevel && !s.limiter;
  transparent_ = transparent ? transparent_ | 1u << lane : transparent_ & ~(1u << lane);
}

template <size_t G>
void ChannelBank<G>::accept(size_t lane, const ChannelSettings& s) {
  ChannelSettings& cached = cached_[lane];
  const float gains[3] = {s.eqBassDb, s.eqMidDb, s.eqTrebleDb};
  const float old[3] = {cached.eqBassDb, cached.eqMidDb, cached.eqTrebleDb};
  if (s.eqEnabled != cached.eqEnabled || gains[0] != old[0] || gains[1] != old[1] || gains[2] != old[2]) {
    const uint32_t bit = 1u << lane;
    for (int band = 0; band < 3; ++band) {
      Bands& b = bands_[band];
      const auto target = peaking_band(kBandCentres[band], s.eqEnabled ? static_cast<double>(gains[band]) : 0.0);
      for (int c = 0; c < 5; ++c) {
        b.target[c][lane] = target[c];
        b.step[c][lane] = (target[c] - b.c[c][lane / 2][lane % 2]) / kEqSlewFrames;
      }
      b.steps_left[lane] = kEqSlewFrames;
      b.slewing |= bit;
      b.identity &= ~bit;
      b.idle &= ~bit;
      b.idle_lanes[lane / 4][lane % 4] = 0;
    }
  }
  if (s.autoLevel != cached.autoLevel) power_[lane / 4][lane % 4] = 0.0f;
  cached = s;
  derive(lane, s);
}

template <size_t G>
void ChannelBank<G>::pick_up(size_t lane) {
  const ChannelParams& params = *params_[lane];
  const uint32_t counter = params.counter();
  if (((have_counter_ >> lane) & 1u) && counter == counter_seen_[lane]) return;
  if (counter & 1u) return;  // a writer is inside: the old settings stay for this frame
  uint32_t seen = 0;
  ChannelSettings s;
  if (!params.try_read(seen, s)) return;
  accept(lane, s);
  counter_seen_[lane] = seen;
  have_counter_ |= 1u << lane;
}

template <size_t G>
void ChannelBank<G>::take_action(size_t lane, uint64_t word) {
  act_seen_[lane] = word;
  const float target = ffrom(static_cast<uint32_t>(word & 0xffffffffu));
  act_target_[lane] = target;
  const uint64_t product = (word >> 32) * 44100u;
  uint32_t frames = product > 0xffffffffull ? 4294967u : static_cast<uint32_t>(product / 1000u);
  float& current = act_current_[lane / 4][lane % 4];
  if (product < 1000u) {
    current = target;
    frames = 0;
  } else {
    act_step_[lane] = (target - current) / static_cast<float>(frames);
  }
  act_frames_[lane] = frames;
  if (frames > 0)
    ramping_ |= 1u << lane;
  else
    ramping_ &= ~(1u << lane);
}

template <size_t G>
void ChannelBank<G>::update_idle(Bands& b, size_t lane) {
  const size_t h = lane / 2, j = lane % 2;
  if (b.s1l[h][j] == 0.0 && b.s2l[h][j] == 0.0 && b.s1r[h][j] == 0.0 && b.s2r[h][j] == 0.0) {
    b.idle |= 1u << lane;
    b.idle_lanes[lane / 4][lane % 4] = -1;
  }
}

template <size_t G>
uint32_t ChannelBank<G>::twin_lanes(size_t g) const {
  D2 same[2] = {(D2)(I64x2{-1, -1}), (D2)(I64x2{-1, -1})};
  for (const Bands& b : bands_)
    for (size_t p = 0; p < 2; ++p) {
      const size_t h = 2 * g + p;
      same[p] = and2(same[p], and2(equal2(b.s1l[h], b.s1r[h]), equal2(b.s2l[h], b.s2r[h])));
    }
  return (bits2(same[0]) | bits2(same[1]) << 2) << (4 * g);
}

template <size_t G>
size_t ChannelBank<G>::read_settings(uint32_t mask, size_t (&groups)[G]) {
  size_t n = 0;
  for (size_t g = 0; g < G; ++g) {
    const uint32_t group = 0xfu << (4 * g);
    if ((mask & group) == 0) continue;
    groups[n++] = g;
    // 1. and 2.: settings and actions, lane by lane (changes are rare), of the lanes that count.
    for (uint32_t bits = mask & group; bits != 0; bits &= bits - 1) {
      const size_t lane = static_cast<size_t>(std::countr_zero(bits));
      if (!((have_counter_ >> lane) & 1u) || params_[lane]->counter() != counter_seen_[lane]) pick_up(lane);
      const uint64_t word = actions_[lane]->word();
      if (word != act_seen_[lane]) take_action(lane, word);
    }
  }
  return n;
}

template <size_t G>
void ChannelBank<G>::step(uint32_t mask) {
  for (uint32_t bits = ramping_ & mask; bits != 0; bits &= bits - 1) {
    const size_t lane = static_cast<size_t>(std::countr_zero(bits));
    float& current = act_current_[lane / 4][lane % 4];
    current += act_step_[lane];
    if (--act_frames_[lane] == 0) {
      current = act_target_[lane];
      ramping_ &= ~(1u << lane);
    }
  }
  // Equaliser slews, lane by lane; the filter follows in the pass.
  for (Bands& b : bands_) {
    for (uint32_t bits = b.slewing & mask; bits != 0; bits &= bits - 1) {
      const size_t lane = static_cast<size_t>(std::countr_zero(bits));
      double* c[5];
      for (int k = 0; k < 5; ++k) c[k] = &b.c[k][lane / 2][lane % 2];
      for (int k = 0; k < 5; ++k) *c[k] += b.step[k][lane];
      if (--b.steps_left[lane] == 0) {
        for (int k = 0; k < 5; ++k) *c[k] = b.target[k][lane];
        b.slewing &= ~(1u << lane);
        if (*c[0] == 1.0 && *c[1] == 0.0 && *c[2] == 0.0 && *c[3] == 0.0 && *c[4] == 0.0) b.identity |= 1u << lane;
      }
    }
  }
}

template <size_t G>
bool ChannelBank<G>::steady(uint32_t mask) const {
  uint32_t moving = ramping_;
  for (const Bands& b : bands_) moving |= b.slewing;
  return (moving & mask) == 0;
}

template <size_t G>
uint32_t ChannelBank<G>::resting(size_t g) const {
  const uint32_t idle = bands_[0].idle & bands_[1].idle & bands_[2].idle;
  const F4 one = splat(1.0f);
  return ((transparent_ & ~ramping_ & idle) >> (4 * g)) &
         bits4((act_current_[g] == one) & (fader_[g] == one) & (gate_gain_[g] == one) & (comp_gain_[g] == one) &
               (level_gain_[g] == one));
}

template <size_t G>
bool ChannelBank<G>::quiet(uint32_t mask) {
  size_t groups[G] = {};
  const size_t n = read_settings(mask, groups);
  for (size_t a = 0; a < n; ++a) {
    const size_t g = groups[a];
    const uint32_t lanes = (mask >> (4 * g)) & 0xfu;
    if (((resting(g) | ~lanes) & 0xfu) != 0xfu) return false;
  }
  return true;
}

template <size_t G>
void ChannelBank<G>::run_quiet(uint32_t mask, size_t frames) {
  for (size_t g = 0; g < G; ++g) {
    if (((mask >> (4 * g)) & 0xfu) == 0) continue;
    F4 power = power_[g];
    for (size_t f = 0; f < frames; ++f) {
      const F4 next = resting_power(power, F4{}, F4{});
      if (bits4((I4)next == (I4)power) == 0xfu) break;  // from here on a frame changes nothing
      power = next;
    }
    power_[g] = power;
  }
}

template <size_t G>
void ChannelBank<G>::process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                             uint32_t mask) {
  process_block(in_left, in_right, out_left, out_right, 1, mask);
}

template <size_t G>
void ChannelBank<G>::process_block(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                   size_t frames, uint32_t mask) {
  size_t groups[G] = {};
  const size_t n = read_settings(mask, groups);
  if (n == 0 || frames == 0) return;
  if (frames > 1 && steady(mask)) return run(groups, n, mask, in_left, in_right, out_left, out_right, frames);
  for (size_t f = 0; f < frames; ++f) {
    if (f > 0) read_settings(mask, groups);
    step(mask);
    const size_t at = f * kLanes;
    run(groups, n, mask, in_left + at, in_right + at, out_left + at, out_right + at, 1);
  }
}

// The stages run one after another over the block, each frame after frame and each over all the groups,
// so that the independent chains of the groups and of neighbouring frames overlap in the processor
// instead of waiting on one another. No stage feeds an earlier one, so this is the frame-by-frame
// arithmetic in another order of the same operations.
template <size_t G>
void ChannelBank<G>::run(const size_t* all, size_t count, uint32_t mask, const float* in_left, const float* in_right,
                         float* out_left, float* out_right, size_t frames) {
  // A group whose lanes that count are switched off and at rest in every stage passes its input exactly;
  // only the power estimate moves. This is the common case of the bus channels and worth the short cut.
  // At rest it stays at rest while the settings hold, so it is decided once for the block.
  size_t groups[G] = {};
  size_t n = 0;
  for (size_t a = 0; a < count; ++a) {
    const size_t g = all[a];
    const uint32_t lanes = (mask >> (4 * g)) & 0xfu;
    if (((resting(g) | ~lanes) & 0xfu) != 0xfu) {
      groups[n++] = g;
      continue;
    }
    F4 power = power_[g];
    for (size_t f = 0; f < frames; ++f) {
      const size_t at = f * kLanes + 4 * g;
      const F4 l = finite_clamp4(load4(in_left + at), 32.0f);
      const F4 r = finite_clamp4(load4(in_right + at), 32.0f);
      power = resting_power(power, l, r);
      store4(out_left + at, l);
      store4(out_right + at, r);
    }
    power_[g] = power;
  }
  if (n == 0) return;
  // With every group running (the call mix's usual case), the loops have a fixed count and the groups'
  // values can stay in registers.
  if (n == G)
    stages<true>(groups, n, mask, in_left, in_right, out_left, out_right, frames);
  else
    stages<false>(groups, n, mask, in_left, in_right, out_left, out_right, frames);
}

template <size_t G>
template <bool Every>
void ChannelBank<G>::stages(const size_t* groups, size_t n, uint32_t mask, const float* in_left, const float* in_right,
                            float* out_left, float* out_right, size_t frames) {
  const size_t count = Every ? G : n;
  Stages& st = stages_;
  for (size_t f = 0; f < frames; ++f) {
    const float* il = in_left + f * kLanes;
    const float* ir = in_right + f * kLanes;
    F4 l[G] = {}, r[G] = {};
    bool twin[G] = {};
    // 3. Input gain. 4. Mono.
    for (size_t a = 0; a < count; ++a) {
      const size_t g = Every ? a : groups[a];
      const F4 left = finite_clamp4(load4(il + 4 * g) * act_current_[g], 32.0f);
      const F4 right = finite_clamp4(load4(ir + 4 * g) * act_current_[g], 32.0f);
      const F4 folded = (left + right) * 0.5f;
      l[g] = sel(mono_[g], folded, left);
      r[g] = sel(mono_[g], folded, right);
      // The group's right side is its left side when every lane that counts has the same sample on both
      // sides (bit for bit) and twin states.
      const uint32_t lanes = (mask >> (4 * g)) & 0xfu;
      const uint32_t same = bits4((I4)l[g] == (I4)r[g]);
      twin[g] = ((same & (twin_ >> (4 * g))) | ~lanes) % 16u == 15u;
    }
    // 5. Equaliser: a band idle in every lane of a group passes it untouched; an idle lane of a running
    // band takes its input back, as if the band were skipped.
    for (Bands& b : bands_) {
      for (size_t a = 0; a < count; ++a) {
        const size_t g = Every ? a : groups[a];
        // Only the pairs of lanes with a lane that counts and is not idle are filtered.
        const uint32_t busy = (mask & ~b.idle) >> (4 * g) & 0xfu;
        if (busy == 0) continue;
        const D2 xs[2][2] = {{low2(l[g]), high2(l[g])}, {low2(r[g]), high2(r[g])}};
        D2 y[2][2] = {{xs[0][0], xs[0][1]}, {xs[1][0], xs[1][1]}};  // [left, right][low pair, high pair]
        for (size_t p = 0; p < 2; ++p) {
          if (((busy >> (2 * p)) & 3u) == 0) continue;
          const size_t h = 2 * g + p;
          const D2 c0 = b.c[0][h], c1 = b.c[1][h], c2 = b.c[2][h], c3 = b.c[3][h], c4 = b.c[4][h];
          const D2 xl = xs[0][p];
          const D2 yl = c0 * xl + b.s1l[h];
          const D2 s1l = flush2(c1 * xl - c3 * yl + b.s2l[h]);
          const D2 s2l = flush2(c2 * xl - c4 * yl);
          b.s1l[h] = s1l;
          b.s2l[h] = s2l;
          y[0][p] = yl;
          if (twin[g]) {
            b.s1r[h] = s1l;
            b.s2r[h] = s2l;
          } else {
            const D2 xr = xs[1][p];
            const D2 yr = c0 * xr + b.s1r[h];
            b.s1r[h] = flush2(c1 * xr - c3 * yr + b.s2r[h]);
            b.s2r[h] = flush2(c2 * xr - c4 * yr);
            y[1][p] = yr;
          }
        }
        l[g] = sel(b.idle_lanes[g], l[g], finite_clamp4(join(y[0][0], y[0][1]), 32.0f));
        r[g] = twin[g] ? l[g] : sel(b.idle_lanes[g], r[g], finite_clamp4(join(y[1][0], y[1][1]), 32.0f));
        // Only a lane that has come to rest on the identity can fall idle, once its states have emptied.
        for (uint32_t bits = b.identity & ~b.idle & (0xfu << (4 * g)); bits != 0; bits &= bits - 1)
          update_idle(b, static_cast<size_t>(std::countr_zero(bits)));
      }
    }
    for (size_t a = 0; a < count; ++a) {
      const size_t g = Every ? a : groups[a];
      if (!twin[g]) twin_ = (twin_ & ~(0xfu << (4 * g))) | twin_lanes(g);
      st.l[f][g] = l[g];
      st.r[f][g] = r[g];
    }
  }
  for (size_t f = 0; f < frames; ++f) {
    for (size_t a = 0; a < count; ++a) {
      const size_t g = Every ? a : groups[a];
      const F4 l = st.l[f][g], r = st.r[f][g];
      // 6. Fader.
      F4 fader = fader_[g];
      fader += clamp4(fader_target_[g] - fader, splat(-0.0022675737f), splat(0.0022675737f));
      fader_[g] = fader;
      // 7. Power.
      const F4 mean = (l * l + r * r) * 0.5f;
      F4 power = power_[g];
      power += (mean - power) * 0.00004535f;
      power_[g] = power;
      // 8. Level control.
      const I4 auto_level = auto_level_[g];
      F4 level = level_gain_[g];
      const I4 measured = auto_level & (mean > 0.000003162f) & (power > 0.000003162f);
      const F4 wanted_level =
          sel(measured, clamp4(level_target_[g] / sqrt4(power), splat(0.25f), level_max_[g]), splat(1.0f));
      const F4 level_rate =
          sel(auto_level, sel(level > wanted_level, splat(0.00002267f), splat(0.000004535f)), splat(0.002265f));
      level += (wanted_level - level) * level_rate;
      level_gain_[g] = level;
      // 9. Detector.
      const F4 al = abs4(l), ar = abs4(r);
      const F4 d = sel(ar > al, ar, al) * fader * level;
      // 10. Gate (off: a threshold of −inf is never passed downward).
      const F4 gate_target = sel(d < gate_threshold_[g], F4{}, splat(1.0f));
      F4 gate = gate_gain_[g];
      gate += (gate_target - gate) * sel(gate_target > gate, splat(0.004525f), splat(0.0002834f));
      gate_gain_[g] = gate;
      st.d[f][g] = d;
      st.fader[f][g] = fader;
      st.level[f][g] = level;
      st.gate[f][g] = gate;
    }
  }
  // 11. Compressor (off: a threshold of +inf): q^e for q in (0, 1] and e in [0, 1) in 32-bit arithmetic.
  // Every frame's power depends on that frame alone, so the groups that compress in the whole block go
  // through together, a batch at a time; a batch is filled up with 1^0, which is exactly 1.
  constexpr size_t kBatch = 8;
  F4 bq[kBatch], be[kBatch], bw[kBatch];
  F4* dest[kBatch] = {};
  size_t nb = 0;
  auto flush = [&] {
    for (size_t j = nb; j < kBatch; ++j) {
      bq[j] = splat(1.0f);
      be[j] = F4{};
    }
    power4x<kBatch>(bq, be, bw);
    for (size_t j = 0; j < nb; ++j) *dest[j] = bw[j];
    nb = 0;
  };
  I4 compress[kBlockFrames][G];
  for (size_t f = 0; f < frames; ++f) {
    for (size_t a = 0; a < count; ++a) {
      const size_t g = Every ? a : groups[a];
      const F4 d = st.d[f][g];
      compress[f][g] = (d > comp_threshold_[g]) & lanes4((mask >> (4 * g)) & 0xfu);
      st.wanted[f][g] = splat(1.0f);
      if (bits4(compress[f][g]) == 0) continue;
      bq[nb] = sel(compress[f][g], threshold_[g] / d, splat(1.0f));
      be[nb] = exponent_[g];
      dest[nb++] = &st.wanted[f][g];
      if (nb == kBatch) flush();
    }
  }
  if (nb > 0) flush();
  for (size_t f = 0; f < frames; ++f) {
    float* ol = out_left + f * kLanes;
    float* orr = out_right + f * kLanes;
    for (size_t a = 0; a < count; ++a) {
      const size_t g = Every ? a : groups[a];
      const F4 wanted = sel(compress[f][g], st.wanted[f][g], splat(1.0f));
      F4 comp = comp_gain_[g];
      comp += (wanted - comp) * sel(comp <= wanted, release_[g], attack_[g]);
      comp_gain_[g] = comp;
      const F4 gain = st.level[f][g] * (st.fader[f][g] * st.gate[f][g] * comp);
      // 12. Output (the limiter off: a ceiling of +inf).
      const F4 ceiling = ceiling_[g];
      store4(ol + 4 * g, clamp4(finite_clamp4(st.l[f][g] * gain, 32.0f), -ceiling, ceiling));
      store4(orr + 4 * g, clamp4(finite_clamp4(st.r[f][g] * gain, 32.0f), -ceiling, ceiling));
    }
  }
}

template class ChannelBank<1>;
template class ChannelBank<5>;

Frame ChannelDsp::process(Frame in, const ChannelParams& params, const ChannelAction& action) {
  bank_.bind(0, &params, &action);
  const float in_left[4] = {in.left, 0, 0, 0}, in_right[4] = {in.right, 0, 0, 0};
  float out_left[4], out_right[4];
  bank_.process(in_left, in_right, out_left, out_right, 1u);
  return {out_left[0], out_right[0]};
}

}  // namespace vz
