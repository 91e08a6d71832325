// The call mixer's command side: channel names, settings and on-air changes, action tokens, the mixer
// status, caller capture start and stop (device callers on worker threads named
// "studio-application-capture") and the callers' N-1 return outputs. Every function runs under the audio
// engine's lock with its CallMixerState; a failure answers its text and changes nothing unless the
// function says otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/call_mix_state.h"
#include "records/json_kit.h"
#include "platform/core/result.h"
#include "records/mixer_records.h"

namespace vz {

inline constexpr const char* kUnknownMixerChannel = "Неизвестный канал микшера";
inline constexpr const char* kNeedRunningCapture =
    "Сначала запустите захват и дождитесь готовности выбранного источника";

// "music" 0, "host" 1, "master" 2, "caller:N" 3 + N (N decimal, optional '+', leading zeros, ≤ 15).
std::optional<size_t> parse_mixer_channel(std::string_view text);

// Settings and switches.
Result<void> configure_caller(CallMixerState& m, uint64_t index, const CallerConfig& config);
Result<void> set_caller_on_air(CallMixerState& m, uint64_t index, bool active);
Result<void> update_caller(CallMixerState& m, uint64_t index, const Json& patch);
Result<void> configure_buses(CallMixerState& m, const ChannelSettings& music, const ChannelSettings& host);
Result<void> update_channel(CallMixerState& m, std::string_view channel, const Json& patch);
Result<void> configure_master(CallMixerState& m, const ChannelSettings& settings);

// Action tokens: the channel and its effective level (smallest active token, 1.0 if none).
struct ActionResult {
  size_t channel = 0;
  float level = 1.0f;
};
Result<ActionResult> set_channel_action(CallMixerState& m, std::string_view channel, uint64_t token, bool active,
                                        float level, uint64_t fade_ms);
// Applies a set_channel_action result to a channel other than music (the engine ramps the music).
void apply_channel_action(CallMixerState& m, const ActionResult& result, uint64_t fade_ms);

// The status; takes down dead captures and failed returns on the way.
MixerStatus mixer_status_snapshot(CallMixerState& m);
void reset_mixer_meters(CallMixerState& m);

// Capture start and stop.
Result<void> start_caller_capture(CallMixerState& m, uint64_t index, const CallerSource& source);

// Returns.
Result<void> start_caller_return(CallMixerState& m, uint64_t index, const std::string& device,
                                 const std::optional<std::string>& main_output);

// Two device names that denote the same cable.
bool same_cable(const std::string& a, const std::string& b);

}  // namespace vz
