// Call-mixer and caller-capture commands. Each takes the AudioEngine (a poisoned engine answers
// "Микшер недоступен"), runs its body on the engine's call mixer and answers the mixer status; a failed
// command answers its text and changes nothing.
#include <algorithm>

#include "audio/engine.h"
#include "audio/music_gains.h"
#include "call_mixer/call_mixer.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/mixer.h"

namespace vz {

namespace {

Result<MixerStatus> status_or(AudioEngine& e, const MixerError& error) {
  if (error) return fail(*error);
  if (!e.master_bus_open()) reset_mixer_meters(e.call_mixer());
  return mixer_status_snapshot(e.call_mixer());
}

template <class F>
Reply mixer_body(CallCtx& c, F&& body) {
  return with_state<AudioEngine>(c, kMixerUnavailable,
                                 [&](AudioEngine& e) -> Result<MixerStatus> { return status_or(e, body(e)); });
}

Reply mixer_status_cmd(CallCtx& c) {
  return mixer_body(c, [](AudioEngine&) -> MixerError { return std::nullopt; });
}

Reply mixer_configure_caller_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_configure_caller::index);
  auto config = c.arg(cmd::mixer_configure_caller::config);
  return mixer_body(c, [&](AudioEngine& e) { return configure_caller(e.call_mixer(), index, config); });
}

Reply mixer_set_caller_on_air_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_set_caller_on_air::index);
  auto active = c.arg(cmd::mixer_set_caller_on_air::active);
  return mixer_body(c, [&](AudioEngine& e) { return set_caller_on_air(e.call_mixer(), index, active); });
}

Reply mixer_update_caller_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_update_caller::index);
  auto patch = c.arg(cmd::mixer_update_caller::patch);
  return mixer_body(c, [&](AudioEngine& e) { return update_caller(e.call_mixer(), index, patch); });
}

Reply mixer_configure_buses_cmd(CallCtx& c) {
  auto music = c.arg(cmd::mixer_configure_buses::music);
  auto host = c.arg(cmd::mixer_configure_buses::host);
  return mixer_body(c, [&](AudioEngine& e) { return configure_buses(e.call_mixer(), music, host); });
}

Reply mixer_update_channel_cmd(CallCtx& c) {
  auto channel = c.arg(cmd::mixer_update_channel::channel);
  auto patch = c.arg(cmd::mixer_update_channel::patch);
  return mixer_body(c, [&](AudioEngine& e) { return update_channel(e.call_mixer(), channel, patch); });
}

Reply mixer_configure_master_cmd(CallCtx& c) {
  auto settings = c.arg(cmd::mixer_configure_master::settings);
  return mixer_body(c, [&](AudioEngine& e) { return configure_master(e.call_mixer(), settings); });
}

Reply mixer_set_action_cmd(CallCtx& c) {
  auto channel = c.arg(cmd::mixer_set_action::channel);
  auto token = c.arg(cmd::mixer_set_action::token);
  auto active = c.arg(cmd::mixer_set_action::active);
  auto level = c.arg(cmd::mixer_set_action::level);
  auto fade_ms = c.arg(cmd::mixer_set_action::fadeMs);
  return mixer_body(c, [&](AudioEngine& e) -> MixerError {
    ActionResult result;
    if (auto error = set_channel_action(e.call_mixer(), channel, token, active, level, fade_ms, result)) return error;
    // The music channel is the engine's music action gain, which never rises above 1.
    if (result.channel == 0)
      start_music_action_ramp(e.music_gains(), std::min(result.level, 1.0f), fade_ms);
    else
      apply_channel_action(e.call_mixer(), result, fade_ms);
    return std::nullopt;
  });
}

Reply mixer_clear_actions_cmd(CallCtx& c) {
  auto fade_ms = c.arg(cmd::mixer_clear_actions::fadeMs);
  return mixer_body(c, [&](AudioEngine& e) -> MixerError {
    clear_mixer_actions(e.call_mixer(), fade_ms);
    start_music_action_ramp(e.music_gains(), 1.0f, std::min<uint64_t>(fade_ms, kMaxMusicActionRampMs));
    return std::nullopt;
  });
}

Reply mixer_start_caller_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_start_caller::index);
  auto source = c.arg(cmd::mixer_start_caller::source);
  return mixer_body(c, [&](AudioEngine& e) -> MixerError {
    if (auto failure = e.open_master_output()) return failure;
    return start_caller_capture(e.call_mixer(), index, source);
  });
}

Reply mixer_stop_caller_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_stop_caller::index);
  return mixer_body(c, [&](AudioEngine& e) { return stop_caller(e.call_mixer(), index); });
}

Reply mixer_start_return_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_start_return::index);
  auto device = c.arg(cmd::mixer_start_return::device);
  return mixer_body(c, [&](AudioEngine& e) -> MixerError {
    if (!e.master_bus_open()) return std::string("Сначала запустите захват звонка и дождитесь готовности мастер-шины");
    return start_caller_return(e.call_mixer(), index, device, e.selected_output_name());
  });
}

Reply mixer_stop_return_cmd(CallCtx& c) {
  auto index = c.arg(cmd::mixer_stop_return::index);
  return mixer_body(c, [&](AudioEngine& e) { return stop_caller_return(e.call_mixer(), index); });
}

}  // namespace

void register_mixer_commands(CommandTable& t) {
  t.add<cmd::mixer_status>(&mixer_status_cmd);
  t.add<cmd::mixer_configure_caller>(&mixer_configure_caller_cmd);
  t.add<cmd::mixer_set_caller_on_air>(&mixer_set_caller_on_air_cmd);
  t.add<cmd::mixer_update_caller>(&mixer_update_caller_cmd);
  t.add<cmd::mixer_configure_buses>(&mixer_configure_buses_cmd);
  t.add<cmd::mixer_update_channel>(&mixer_update_channel_cmd);
  t.add<cmd::mixer_configure_master>(&mixer_configure_master_cmd);
  t.add<cmd::mixer_set_action>(&mixer_set_action_cmd);
  t.add<cmd::mixer_clear_actions>(&mixer_clear_actions_cmd);
  t.add<cmd::mixer_start_caller>(&mixer_start_caller_cmd);
  t.add<cmd::mixer_stop_caller>(&mixer_stop_caller_cmd);
  t.add<cmd::mixer_start_return>(&mixer_start_return_cmd);
  t.add<cmd::mixer_stop_return>(&mixer_stop_return_cmd);
}

}  // namespace vz
