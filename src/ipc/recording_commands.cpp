// The air recording commands: start and stop recording the master bus.
#include "audio/engine.h"
#include "recorder/recorder.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "records/broadcast_records.h"
#include "records/playout_records.h"

namespace vz {
namespace {

Reply audio_start_recording_cmd(CallCtx& ctx) {
  auto path = ctx.req<std::string>("path");
  auto format = ctx.opt<RecordingFormat>("format").value_or(RecordingFormat::Wav);
  auto kbps = ctx.opt<uint32_t>("bitrateKbps").value_or(kDefaultRecordingBitrate);
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable,
                                 [&](AudioEngine& e) { return start_recording(e, path, format, kbps); });
}

Reply audio_stop_recording_cmd(CallCtx& ctx) {
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [&](AudioEngine& e) { return stop_recording(e); });
}

}  // namespace

void register_recording_commands(CommandTable& t) {
  t.sync("audio_start_recording", &audio_start_recording_cmd);
  t.sync("audio_stop_recording", &audio_stop_recording_cmd);
}

}  // namespace vz
