// Output, ducking and file-gain commands: the output device choice and the device lists, the monitor
// volume, the microphone ducking, and the per-file gain corrections.
#include "audio/engine.h"
#include "audio/file_gains.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/output.h"
#include "records/playout_records.h"

namespace vz {
namespace {

// Three kinds of work meet here. The device lists are fetched by free functions and shaped by one
// helper; the output, monitor and ducking commands change the AudioEngine through with_state; the
// file gains go to set_file_gains without this code locking the engine. Numbers from the user
// interface are limited right after they are read, so the engine gets no infinite float from the
// clamped arguments and no time beyond kLongestTimeMs.
Reply devices_reply(const Result<std::vector<AudioDevice>>& list) {
  if (!list.ok()) return reply_error(list.error_text());
  return Reply{true, serialize_audio_devices(list.value())};
}

Reply audio_select_output_cmd(CallCtx& ctx) {
  auto name = ctx.arg(cmd::audio_select_output::deviceName);
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable,
                                 [&](AudioEngine& e) { return e.select_output_device(name); });
}

// Neither list command takes the AudioEngine, so a poisoned engine does not by itself refuse them.
Reply audio_output_devices_cmd(CallCtx&) { return devices_reply(list_output_devices()); }
Reply audio_input_devices_cmd(CallCtx&) { return devices_reply(list_input_devices()); }

Reply audio_set_monitor_volume_cmd(CallCtx& ctx) {
  // A volume of 1e308 arrives as infinity and becomes the largest float; a volume of 0.5 passes
  // unchanged.
  auto volume = clamp_float(ctx.arg(cmd::audio_set_monitor_volume::volume));
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [&](AudioEngine& e) {
    e.set_monitor_volume(volume);
    return reply_null();
  });
}

Reply audio_set_microphone_ducking_cmd(CallCtx& ctx) {
  auto active = ctx.arg(cmd::audio_set_microphone_ducking::active);
  // The sign is kept: negative infinity becomes the most negative finite float, so it still reads
  // as a very low level.
  auto db = clamp_float(ctx.arg(cmd::audio_set_microphone_ducking::duckingDb));
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable,
                                 [&](AudioEngine& e) { return e.set_microphone_ducking(active, db); });
}

Reply audio_configure_microphone_ducking_cmd(CallCtx& ctx) {
  auto active = ctx.arg(cmd::audio_configure_microphone_ducking::active);
  auto percent = clamp_float(ctx.arg(cmd::audio_configure_microphone_ducking::musicPercent));
  // An attack of 300 ms stays 300, while 5000000000000 ms becomes 1000000000000; the release below
  // is limited the same way.
  auto attack = clamp_ms(ctx.arg(cmd::audio_configure_microphone_ducking::attackMs));
  auto release = clamp_ms(ctx.arg(cmd::audio_configure_microphone_ducking::releaseMs));
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [&](AudioEngine& e) {
    return e.configure_microphone_ducking(active, percent, attack, release);
  });
}

Reply audio_set_file_gains_cmd(CallCtx& ctx) {
  // The list is taken as raw JSON and converted below, so a wrong entry is caught here and not by
  // the argument reader.
  auto raw = ctx.arg(cmd::audio_set_file_gains::values);
  std::vector<FileGain> values;
  // The whole list is converted before anything is stored: one unreadable entry refuses the call
  // and leaves the gains as they were.
  try {
    values = file_gains_from_value(raw);
  } catch (const JsonReadError& e) {
    // Uses the dispatcher's wording, so the answer starts with "invalid args `values` for command
    // `audio_set_file_gains`: " and ends with the reader's reason.
    return reply_error(invalid_args_text("values", ctx.command, e.what()));
  }
  std::vector<FileGainUpdate> updates;
  updates.reserve(values.size());
  // The paths are moved out, so values must not be read after this loop. An empty list gives empty
  // updates and still reaches set_file_gains.
  for (auto& v : values) updates.push_back({std::move(v.path), v.gain, v.fileSize, v.modifiedMs});
  if (auto set = set_file_gains(updates); !set) return reply_error(set.error_text());
  return reply_null();
}

}  // namespace

// The bodies are captureless functions stored as plain pointers; whatever a call needs must come
// through its CallCtx.
void register_output_commands(CommandTable& t) {
  t.add<cmd::audio_select_output>(&audio_select_output_cmd);
  t.add<cmd::audio_output_devices>(&audio_output_devices_cmd);
  t.add<cmd::audio_input_devices>(&audio_input_devices_cmd);
  t.add<cmd::audio_set_monitor_volume>(&audio_set_monitor_volume_cmd);
  t.add<cmd::audio_set_microphone_ducking>(&audio_set_microphone_ducking_cmd);
  t.add<cmd::audio_configure_microphone_ducking>(&audio_configure_microphone_ducking_cmd);
  t.add<cmd::audio_set_file_gains>(&audio_set_file_gains_cmd);
}

}  // namespace vz
