// The media-analysis commands: analysis, waveform, embedded cover and the media-analysis index. Each runs
// its work on the blocking pool; only the arguments, the index path and the JSON answer stay in the task.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ipc/async_failures.h"
#include "ipc/command_table.h"
#include "ipc/commands/media.h"
#include "media/analysis.h"
#include "media/audio_waveform.h"
#include "media/media_index.h"
#include "media/tags.h"

namespace vz {
namespace {

// Every body here moves its arguments into a closure and returns the reply made from the closure's
// result, together with the async_failure value of its own command. The analysis, waveform and
// cover commands need nothing but the file's path. The two index commands also need the index
// file, which they resolve before any work is handed over, so lookup and store work on the path
// given by the same function.
Reply analyze_audio_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::analyze_audio::path);
  return run_background_result<AudioAnalysis>(async_failure::analyze_audio,
                                              [path = std::move(path)] { return media::analyze_audio_file(path); });
}

Reply audio_waveform_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::audio_waveform::path);
  return run_background_result<WaveformData>(async_failure::audio_waveform,
                                             [path = std::move(path)] { return media::compute_audio_waveform(path); });
}

Reply audio_read_cover_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::audio_read_cover::path);
  // The optional keeps two outcomes apart: a successful read may hold no cover, while a failed
  // read is an error.
  return run_background_result<std::optional<std::string>>(
      async_failure::audio_read_cover, [path = std::move(path)] { return media::read_audio_cover(path); });
}

Reply media_index_lookup_cmd(CallCtx& ctx) {
  auto paths = ctx.arg(cmd::media_index_lookup::paths);
  auto index_path = media::media_index_path();
  // Without an index path there is nothing to look in, so the call is answered here and no
  // background work starts.
  if (!index_path.ok()) return reply_error(index_path.error_text());
  return run_background_result<std::vector<AudioAnalysis>>(
      async_failure::media_index_lookup, [paths = std::move(paths), file = *index_path] {
        // Naming the type makes the closure return a Result holding the list, not whatever the
        // lookup itself returns.
        return Result<std::vector<AudioAnalysis>>(media::lookup_media_index_file(file, paths));
      });
}

Reply media_index_store_cmd(CallCtx& ctx) {
  auto analyses = ctx.arg(cmd::media_index_store::analyses);
  auto index_path = media::media_index_path();
  if (!index_path.ok()) return reply_error(index_path.error_text());
  // This closure builds the Reply itself, hence run_background: a successful write has no value to
  // serialize and answers null, a failed one answers its text.
  return run_background(async_failure::media_index_store, [analyses = std::move(analyses), file = *index_path] {
    if (auto written = media::write_media_index(file, analyses); !written) return reply_error(written.error_text());
    return reply_null();
  });
}

}  // namespace

void register_media_commands(CommandTable& table) {
  table.add<cmd::analyze_audio>(&analyze_audio_cmd);
  table.add<cmd::audio_waveform>(&audio_waveform_cmd);
  table.add<cmd::audio_read_cover>(&audio_read_cover_cmd);
  table.add<cmd::media_index_lookup>(&media_index_lookup_cmd);
  table.add<cmd::media_index_store>(&media_index_store_cmd);
}

}  // namespace vz
