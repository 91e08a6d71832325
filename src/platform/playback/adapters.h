// Source adapters and simple generators of the playback layer. Each factory runs on a control thread and
// allocates everything the adapter will ever need; the adapters' read paths are real-time safe.
#pragma once
#include <atomic>
#include <memory>

#include "platform/playback/source.h"

namespace vz::playback {

using GainCell = std::atomic<float>;
using GainCellPtr = std::shared_ptr<GainCell>;

// Endless silence.
SourcePtr silence(uint16_t channels, uint32_t rate);
// Endless sine of `frequency` Hz at `amplitude`, the same on every channel.
SourcePtr sine(float frequency, uint32_t rate, uint16_t channels = 1, float amplitude = 1.0f);
// Plays a fixed block of interleaved frames once (copied).
SourcePtr from_samples(const float* interleaved, size_t frames, uint16_t channels, uint32_t rate);

// Multiplies every sample by a constant factor, or by the current value of a shared cell (read once per
// block, ramped linearly across the block so that steps do not click).
SourcePtr amplify(SourcePtr inner, float factor);
SourcePtr amplify(SourcePtr inner, GainCellPtr gain);

// Feed-forward peak limiter, channels linked; settings in dB and milliseconds, computed for the source's
// rate (attack = e^(-1/(attack_s·rate)), release likewise).
struct LimitSettings {
  float threshold_db = -1.0f;
  float knee_db = 2.0f;
  float attack_ms = 3.0f;
  float release_ms = 50.0f;
};
SourcePtr limit(SourcePtr inner, LimitSettings settings = {});

// Drops the first `d` of the inner source by reading and discarding it (as far as the inner source can
// deliver per pull; reads return nothing until the skip is done). Seeks pass through unchanged: a seek
// position is a position in the inner stream.
SourcePtr skip_duration(SourcePtr inner, Nanos d);
// Ends after `d` of audio measured in whole frames (rounded to the nearest frame). Seeks pass through and
// do not reset the remaining length: it counts played time, not stream position.
SourcePtr take_duration(SourcePtr inner, Nanos d);
// Silence of `d` before the first frame of the inner source.
SourcePtr delay(SourcePtr inner, Nanos d);

// Repeats the inner source endlessly: the first pass is played and kept in memory, later passes replay
// it from memory. `capacity` is the longest range kept (the whole memory is reserved here, off the render
// thread); audio past it plays once on the first pass but is not repeated. Seeking fails.
inline constexpr const char* kLoopSeekRefused = "a looped source cannot seek";
SourcePtr loop(SourcePtr inner, Nanos capacity);

// Channel count and rate conversion (cubic interpolation for the rate). Mono spreads to every channel,
// more channels to mono average, otherwise channels map in order and extra ones are silent.
// Returns `inner` unchanged when it already matches.
SourcePtr convert(SourcePtr inner, uint16_t channels, uint32_t rate);

}  // namespace vz::playback
