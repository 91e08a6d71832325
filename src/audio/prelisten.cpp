/*
 * Plays one file on a preview output of its own and reports how far it has got. A start first
 * tears down the previous playback, then builds decoder, output and sink in locals and moves them
 * into the shared state only once the sink is playing, so a failed start leaves that state empty.
 * Pause, seek and volume act on the stored sink, and the status is computed afresh from it on each
 * call.
 */
#include "audio/prelisten.h"

#include <algorithm>

#include "audio/file_gains.h"
#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"

namespace vz {

namespace {
// A seek is carried out by the render thread; never hold the state longer than this for it.
constexpr std::chrono::milliseconds kPreviewSeekWait{2000};

// The smaller of the position and the last millisecond of a known length.
uint64_t clamp_position(uint64_t position_ms, uint64_t duration_ms) {
  // Length 0 means unknown and lets the position through, which also keeps the subtraction from
  // wrapping. With length 3000 a request for 5000 becomes 2999.
  if (duration_ms >= 1) return std::min(position_ms, duration_ms - 1);
  return position_ms;
}
}  // namespace

void stop_prelisten(PrelistenEngine& pfl) {
  if (pfl.sink) {
    // The sink is stopped and released before the output whose mixer it is connected to.
    pfl.sink->stop();
    pfl.sink.reset();
  }
  pfl.output.reset();
  pfl.path.reset();
  pfl.duration_ms = 0;
}

PrelistenStatus prelisten_status(const PrelistenEngine& pfl) {
  PrelistenStatus s;
  // A missing sink counts as ended too, so an idle state reports finished at position 0, because
  // stopping also zeroes the length.
  bool ended = !pfl.sink || pfl.sink->empty();
  s.playing = pfl.sink && !pfl.sink->is_paused() && !ended;
  s.finished = ended;
  s.positionMs = ended ? pfl.duration_ms : whole_ms(pfl.sink->position());
  s.durationMs = pfl.duration_ms;
  s.path = pfl.path;
  return s;
}

Result<PrelistenStatus> start_prelisten(PrelistenEngine& pfl, const std::string& path,
                                        const std::optional<std::string>& device_name, float volume,
                                        uint64_t fallback_duration_ms, uint64_t position_ms) {
  stop_prelisten(pfl);
  std::unique_ptr<playback::Decoder> decoder;
  try {
    decoder = playback::Decoder::open(path);
  } catch (const playback::FileOpenError& e) {
    return Result<PrelistenStatus>::error(std::string("Файл предпрослушивания: ") + e.what());
  } catch (const std::exception& e) {
    return Result<PrelistenStatus>::error(std::string("Не удалось прочитать звук: ") + e.what());
  }
  uint64_t duration_ms = 0;
  if (auto total = decoder->total_duration()) duration_ms = whole_ms(*total);
  // Also covers a decoder that reports less than one millisecond, which whole_ms rounds down to 0.
  if (duration_ms == 0) duration_ms = fallback_duration_ms;

  auto output = open_preview_output(device_name);
  if (!output.ok()) return Result<PrelistenStatus>::error(output.error_text());
  PreviewOutput out = std::move(output.value());

  std::shared_ptr<playback::Sink> sink;
  try {
    sink = playback::Sink::connect(out->mixer());
  } catch (const std::exception& e) {
    return Result<PrelistenStatus>::error(std::string("Не удалось открыть выход предпрослушивания: ") + e.what());
  }
  // Paused before the source is queued, so that the file's beginning is not heard while the seek
  // below is pending.
  sink->pause();
  sink->set_volume(preview_volume_rule(volume));
  sink->append(playback::amplify(playback::decoding_source(std::move(decoder)), lookup_file_gain(path)));

  if (position_ms != 0) {
    auto outcome = sink->seek(std::chrono::milliseconds(clamp_position(position_ms, duration_ms)), kPreviewSeekWait);
    if (!outcome) {
      sink->stop();
      return Result<PrelistenStatus>::error("Перемотка: " + outcome.error_text());
    }
  }
  sink->play();
  pfl.output = std::move(out);
  pfl.sink = std::move(sink);
  pfl.path = path;
  pfl.duration_ms = duration_ms;
  return prelisten_status(pfl);
}

PrelistenStatus pause_prelisten(PrelistenEngine& pfl, bool paused) {
  if (pfl.sink) {
    if (paused)
      pfl.sink->pause();
    else
      pfl.sink->play();
  }
  return prelisten_status(pfl);
}

Result<PrelistenStatus> seek_prelisten(PrelistenEngine& pfl, uint64_t position_ms) {
  if (!pfl.sink) return Result<PrelistenStatus>::error("Предпрослушивание не запущено");
  // A track that has played out keeps its emptied sink in the state, which tells this case apart
  // from one that was never started.
  if (pfl.sink->empty()) return Result<PrelistenStatus>::error("Трек завершён. Запустите предпрослушивание снова.");
  auto outcome =
      pfl.sink->seek(std::chrono::milliseconds(clamp_position(position_ms, pfl.duration_ms)), kPreviewSeekWait);
  if (!outcome) return Result<PrelistenStatus>::error("Не удалось перемотать: " + outcome.error_text());
  return prelisten_status(pfl);
}

void set_prelisten_volume(PrelistenEngine& pfl, float volume) {
  // The value is not stored: without a sink it is dropped, and the next start uses the volume
  // passed to it.
  if (pfl.sink) pfl.sink->set_volume(preview_volume_rule(volume));
}

}  // namespace vz
