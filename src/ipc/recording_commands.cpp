// The air recording commands: start and stop recording the master bus.
#include "audio/engine.h"
#include "recorder/recorder.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/recording.h"
#include "records/broadcast_records.h"
#include "records/playout_records.h"

namespace vz {
namespace {

// Format and bitrate fall back to Wav and kDefaultRecordingBitrate when the call leaves them out;
// the path goes on to start_recording just as it was read.
Reply audio_start_recording_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::audio_start_recording::path);
  auto format = ctx.arg(cmd::audio_start_recording::format).value_or(RecordingFormat::Wav);
  auto kbps = ctx.arg(cmd::audio_start_recording::bitrateKbps).value_or(kDefaultRecordingBitrate);
  // The lambda borrows path, format and kbps by reference, so it has to run before this function
  // returns, which it does by producing the Reply.
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable,
                                 [&](AudioEngine& e) { return start_recording(e, path, format, kbps); });
}

// Takes no arguments; the reply is whatever stop_recording makes of the engine.
Reply audio_stop_recording_cmd(CallCtx& ctx) {
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [&](AudioEngine& e) { return stop_recording(e); });
}

}  // namespace

void register_recording_commands(CommandTable& t) {
  t.add<cmd::audio_start_recording>(&audio_start_recording_cmd);
  t.add<cmd::audio_stop_recording>(&audio_stop_recording_cmd);
}

}  // namespace vz
