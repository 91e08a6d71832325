/*
 * Computes the gains and played ranges that the fades use, from elapsed milliseconds and
 * configured lengths alone. Nothing is remembered between calls, so a caller may skip steps or
 * repeat them and still get the right value for that moment. Zero lengths are handled apart
 * throughout, because they would divide by zero or because they stand for an unknown end.
 */
#include "audio/fade_math.h"

#include <algorithm>
#include <cmath>

namespace vz {

namespace {
// A NaN comes through unchanged, since both comparisons inside std::clamp are false for it.
float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }
// min that lets a NaN lose.
float min_num(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
}  // namespace

// The fade lies at the end of the overlap. With an overlap of 5000 and a fade of 2000 the gain is
// 1 until 3000, 0.5 at 4000 and 0 at 5000.
float crossfade_outgoing_gain(double e, uint64_t overlap, uint64_t fade_out) {
  if (fade_out == 0) return e < static_cast<double>(overlap) ? 1.0f : 0.0f;
  // The min keeps the unsigned subtraction from wrapping when the fade is longer than the overlap;
  // the fade then starts at once.
  const double s = static_cast<double>(overlap - std::min(fade_out, overlap));
  if (e <= s) return 1.0f;
  return clamp01(1.0 - (e - s) / static_cast<double>(fade_out));
}

float crossfade_incoming_gain(double e, uint64_t fade_in) {
  if (fade_in == 0) return 1.0f;
  return static_cast<float>(std::min(1.0, std::max(0.0, e) / static_cast<double>(fade_in)));
}

float fade_stop_gain(double e, uint64_t duration) {
  return clamp01(1.0 - e / static_cast<double>(std::max<uint64_t>(duration, 1)));
}

// With a total of 10000, cues 2000 and 7000 give start 2000 and length 5000. A cue-out at or
// before the cue-in gives length 0, which means play to the end.
PlayedRange played_range(std::optional<uint64_t> total, std::optional<uint64_t> cue_in,
                         std::optional<uint64_t> cue_out) {
  PlayedRange r;
  if (total && *total != 0) {
    const uint64_t t = *total;
    r.start_ms = cue_in ? std::min(*cue_in, t) : 0;
    const uint64_t end = cue_out ? std::min(*cue_out, t) : t;
    r.length_ms = end >= r.start_ms ? end - r.start_ms : 0;
    // Tells a cue-in at the end apart from the other ranges of length 0.
    r.empty = r.start_ms >= t;
  } else {
    r.start_ms = cue_in.value_or(0);
    r.length_ms = cue_out ? std::max(*cue_out, r.start_ms) - r.start_ms : 0;
  }
  return r;
}

std::optional<PlayedRange> overlay_range(std::optional<uint64_t> total, std::optional<uint64_t> cue_in,
                                         std::optional<uint64_t> cue_out) {
  PlayedRange r;
  // Unlike in played_range, a total of 0 counts as known here and so gives nullopt.
  const bool known = total.has_value();
  if (known) {
    const uint64_t d = *total;
    r.start_ms = cue_in ? std::min(*cue_in, d) : 0;
    const uint64_t end = cue_out ? std::min(*cue_out, d) : d;
    r.length_ms = end >= r.start_ms ? end - r.start_ms : 0;
  } else {
    r.start_ms = cue_in.value_or(0);
    r.length_ms = (cue_out && *cue_out >= r.start_ms) ? *cue_out - r.start_ms : 0;
  }
  if ((known || cue_out) && r.length_ms == 0) return std::nullopt;
  return r;
}

float smoothstep_ramp(float from, float to, float elapsed_ms, uint64_t duration_ms) {
  if (duration_ms == 0) return to;
  float t = std::min(1.0f, std::max(0.0f, elapsed_ms) / static_cast<float>(duration_ms));
  return from + (to - from) * (3.0f - 2.0f * t) * t * t;
}

float ducking_gain_from_db(float db, float non_finite_db) {
  // Replaced before the clamp, which would let a NaN through.
  if (!std::isfinite(db)) db = non_finite_db;
  db = std::clamp(db, -30.0f, 0.0f);
  return std::pow(10.0f, db / 20.0f);
}

OverlayEnvelope overlay_envelope(const OverlayEnvelopeInput& in) {
  const double h = static_cast<double>(in.h_ms);
  const double s = static_cast<double>(in.s_ms);
  const double len = static_cast<double>(in.length_ms);
  OverlayEnvelope out;
  // Ducking weight.
  const double a = in.duck_attack_ms == 0 ? 1.0 : std::min(1.0, h / static_cast<double>(in.duck_attack_ms));
  double b = 0.0;
  if (in.length_ms != 0 && in.duck_release_ms != 0)
    b = std::clamp(1.0 - std::max(0.0, len - h) / static_cast<double>(in.duck_release_ms), 0.0, 1.0);
  // Two releases can lift the ducking: b ahead of the natural end, r after a stop request. The
  // larger wins. With level 0.25 fully reached and a release half done, the result is 0.25 + 0.75
  // * 0.5 = 0.625.
  double r = 0.0;
  if (in.stopping) r = in.duck_release_ms == 0 ? 1.0 : std::min(1.0, s / static_cast<double>(in.duck_release_ms));
  double w = 1.0 + (static_cast<double>(in.duck_level) - 1.0) * a;
  w = w + (1.0 - w) * std::max(r, b);
  out.ducking = clamp01(w);
  // Volume envelope.
  const float f_in =
      in.fade_in_ms == 0 ? 1.0f : static_cast<float>(std::min(1.0, h / static_cast<double>(in.fade_in_ms)));
  float f_end = 1.0f;
  if (in.length_ms != 0 && in.fade_out_ms != 0)
    f_end = static_cast<float>(std::min(1.0, std::max(0.0, len - h) / static_cast<double>(in.fade_out_ms)));
  float f_stop = 1.0f;
  if (in.stopping) f_stop = in.stop_fade_ms > 0 ? clamp01(1.0 - s / static_cast<double>(in.stop_fade_ms)) : 0.0f;
  // The lowest of the three fades applies, not their product: 0.5 and 0.25 give 0.25.
  out.volume = min_num(min_num(f_in, f_end), f_stop);
  out.ended = (in.length_ms > 0 && in.h_ms >= in.length_ms) || (in.stopping && in.s_ms >= in.stop_fade_ms);
  return out;
}

}  // namespace vz
