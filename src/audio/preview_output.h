// The preview output: the headphone device stream with its mixer that the pre-listen, the transition
// preview, the crossfade preview and the microphone test play on. Never part of the master bus.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/playback/output.h"

namespace vz {

using PreviewOutput = std::unique_ptr<playback::PlaybackOutput>;

// Opens the named output device (exact name), or the system's default output when the name is absent
// or empty. Errors are the texts the user sees.
Result<PreviewOutput> open_preview_output(const std::optional<std::string>& device_name);

// The preview volume rule: not finite → 0, otherwise clamped to [0, 1].
float preview_volume_rule(float volume);

// Milliseconds of a duration: whole seconds × 1000 + nanoseconds ÷ 1,000,000.
uint64_t whole_ms(playback::Nanos d);

}  // namespace vz
