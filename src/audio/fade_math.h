// The arithmetic of the engine's fades: crossfade and fade-stop gains, played ranges from cue points,
// gain ramps (smoothstep), decibel levels and the overlay envelope. Pure functions, no state.
#pragma once
#include <cstdint>
#include <optional>

namespace vz {

inline constexpr uint64_t kMaxFadeMs = 30000;

// Gains of a crossfade at elapsed time e (ms).
float crossfade_outgoing_gain(double e_ms, uint64_t overlap_ms, uint64_t fade_out_ms);
float crossfade_incoming_gain(double e_ms, uint64_t fade_in_ms);
// Fade-stop gain at elapsed e: 1 − e / max(duration, 1), clamped to [0, 1].
float fade_stop_gain(double e_ms, uint64_t duration_ms);

// The played part of a track: skip `start_ms`, then play `length_ms` (0 = to the end of the file).
struct PlayedRange {
  uint64_t start_ms = 0;
  uint64_t length_ms = 0;
  // Nothing of the file is left to play: the cue-in lies at or beyond its known end.
  bool empty = false;
};
// `total_ms`: the decoder's total duration in ms when known (0 counts as unknown).
PlayedRange played_range(std::optional<uint64_t> total_ms, std::optional<uint64_t> cue_in,
                         std::optional<uint64_t> cue_out);
// The same for an overlay; nullopt when the range is empty although an end is known
// (the duration is known, or a cue-out was given).
std::optional<PlayedRange> overlay_range(std::optional<uint64_t> total_ms, std::optional<uint64_t> cue_in,
                                         std::optional<uint64_t> cue_out);

// Value of a smoothstep ramp from `from` to `to` after `elapsed_ms` of `duration_ms` (0: `to`).
float smoothstep_ramp(float from, float to, float elapsed_ms, uint64_t duration_ms);

// Linear gain of a level in dB (10^(dB/20)), after clamping to [-30, 0]; a non-finite level gives
// `non_finite_db` first.
float ducking_gain_from_db(float db, float non_finite_db = -12.0f);

// One step of an overlay's watcher.
struct OverlayEnvelopeInput {
  uint64_t h_ms = 0;  // since the watcher started
  bool stopping = false;
  uint64_t s_ms = 0;          // since the stop request (when stopping)
  uint64_t stop_fade_ms = 0;  // F
  uint64_t length_ms = 0;     // 0 = unknown
  uint64_t duck_attack_ms = 0;
  uint64_t duck_release_ms = 0;
  uint64_t fade_in_ms = 0;
  uint64_t fade_out_ms = 0;
  float duck_level = 1.0f;
};
struct OverlayEnvelope {
  float ducking = 1.0f;  // the overlay's ducking cell
  float volume = 1.0f;   // the overlay's own volume
  bool ended = false;    // stop the sink now
};
OverlayEnvelope overlay_envelope(const OverlayEnvelopeInput& in);

}  // namespace vz
