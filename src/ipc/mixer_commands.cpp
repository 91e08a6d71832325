// Call-mixer and caller-capture commands. Each takes the AudioEngine (a poisoned engine answers
// "Микшер недоступен"), runs its body on the engine's call mixer and answers the mixer status; a failed
// command answers its text and changes nothing.
#include <algorithm>
#include <tuple>

#include "audio/engine.h"
#include "audio/music_gains.h"
#include "call_mixer/call_mixer.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/mixer.h"

namespace vz {

namespace {

using Body = Result<void>;

// Runs `body` under the engine's lock; on success answers the status taken under that lock (its meters
// zeroed first while the master bus is closed).
template <class F>
Reply mixer_body(CallCtx& c, F&& body) {
  return with_state<AudioEngine>(c, kMixerUnavailable, [&](AudioEngine& e) -> Result<MixerStatus> {
    if (Body done = body(e); !done) return done.failure();
    if (!e.master_bus_open()) reset_mixer_meters(e.call_mixer());
    return mixer_status_snapshot(e.call_mixer());
  });
}

// The common shape: the command's arguments read in their listed order (before the lock), then
// `call_mixer_fn(call mixer, arguments...)` as the body.
template <auto call_mixer_fn, class... Keys>
Reply mixer_call(CallCtx& c, Keys... keys) {
  auto args = std::tuple{c.arg(keys)...};  // a braced list is evaluated left to right
  return mixer_body(c, [&](AudioEngine& e) {
    return std::apply([&](auto&... a) -> Body { return call_mixer_fn(e.call_mixer(), a...); }, args);
  });
}

Reply mixer_status_cmd(CallCtx& c) {
  return mixer_body(c, [](AudioEngine&) { return Body{}; });
}

Reply mixer_configure_caller_cmd(CallCtx& c) {
  using C = cmd::mixer_configure_caller;
  return mixer_call<configure_caller>(c, C::index, C::config);
}

Reply mixer_set_caller_on_air_cmd(CallCtx& c) {
  using C = cmd::mixer_set_caller_on_air;
  return mixer_call<set_caller_on_air>(c, C::index, C::active);
}

Reply mixer_update_caller_cmd(CallCtx& c) {
  using C = cmd::mixer_update_caller;
  return mixer_call<update_caller>(c, C::index, C::patch);
}

Reply mixer_configure_buses_cmd(CallCtx& c) {
  using C = cmd::mixer_configure_buses;
  return mixer_call<configure_buses>(c, C::music, C::host);
}

Reply mixer_update_channel_cmd(CallCtx& c) {
  using C = cmd::mixer_update_channel;
  return mixer_call<update_channel>(c, C::channel, C::patch);
}

Reply mixer_configure_master_cmd(CallCtx& c) {
  return mixer_call<configure_master>(c, cmd::mixer_configure_master::settings);
}

Reply mixer_set_action_cmd(CallCtx& c) {
  using C = cmd::mixer_set_action;
  auto channel = c.arg(C::channel);
  auto token = c.arg(C::token);
  auto active = c.arg(C::active);
  auto level = c.arg(C::level);
  auto fade_ms = c.arg(C::fadeMs);
  return mixer_body(c, [&](AudioEngine& e) -> Body {
    auto action = set_channel_action(e.call_mixer(), channel, token, active, level, fade_ms);
    if (!action) return action.failure();
    // The music channel is the engine's music action gain, which never rises above 1.
    if (action->channel == 0)
      e.music_gains().start_music_action_ramp(std::min(action->level, 1.0f), fade_ms);
    else
      apply_channel_action(e.call_mixer(), *action, fade_ms);
    return {};
  });
}

Reply mixer_clear_actions_cmd(CallCtx& c) {
  auto fade_ms = c.arg(cmd::mixer_clear_actions::fadeMs);
  return mixer_body(c, [&](AudioEngine& e) {
    clear_mixer_actions(e.call_mixer(), fade_ms);
    e.music_gains().start_music_action_ramp(1.0f, std::min<uint64_t>(fade_ms, kMaxMusicActionRampMs));
    return Body{};
  });
}

Reply mixer_start_caller_cmd(CallCtx& c) {
  using C = cmd::mixer_start_caller;
  auto index = c.arg(C::index);
  auto source = c.arg(C::source);
  return mixer_body(c, [&](AudioEngine& e) -> Body {
    // The master bus opened here stays open even when the capture start then fails.
    if (auto opened = e.open_master_output(); !opened) return opened.failure();
    return start_caller_capture(e.call_mixer(), index, source);
  });
}

Reply mixer_stop_caller_cmd(CallCtx& c) { return mixer_call<stop_caller>(c, cmd::mixer_stop_caller::index); }

Reply mixer_start_return_cmd(CallCtx& c) {
  using C = cmd::mixer_start_return;
  auto index = c.arg(C::index);
  auto device = c.arg(C::device);
  return mixer_body(c, [&](AudioEngine& e) -> Body {
    if (!e.master_bus_open()) return fail("Сначала запустите захват звонка и дождитесь готовности мастер-шины");
    return start_caller_return(e.call_mixer(), index, device, e.selected_output_name());
  });
}

Reply mixer_stop_return_cmd(CallCtx& c) { return mixer_call<stop_caller_return>(c, cmd::mixer_stop_return::index); }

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
