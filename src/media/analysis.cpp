/*
 * Turns one audio file into an analysis record, combining its tags with values measured from the
 * decoded sound. A single decode feeds the loudness meter, two envelopes of different block size
 * and, when no key is tagged, the key collector; the results are read from them after decoding
 * ends. Tagged tempo and key take precedence over estimates, which are marked as such. The file is
 * stat'ed before and after, and the record is refused if size or modification time differ, so it
 * never mixes two states of the file.
 */
#include "media/analysis.h"

#include <algorithm>
#include <optional>

#include "media/audio_stream.h"
#include "media/bitrate.h"
#include "media/envelope.h"
#include "media/ffmpeg_input.h"
#include "media/file_facts.h"
#include "media/loudness.h"
#include "media/musical_key.h"
#include "media/tags.h"
#include "media/tempo.h"
#include "platform/core/path_text.h"

namespace vz::media {
namespace {

// A path ending in a slash or in "/.." has no usable last part and is returned whole.
std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  std::string name = path.substr(slash + 1);
  return name.empty() || name == ".." ? path : name;
}

// A leading dot does not start an extension: ".mp3" stays as it is, while "a.b.mp3" gives "a.b".
std::string stem_of(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The codec label is the upper-cased file extension, not what the decoder found; bytes outside a
// to z are left alone.
std::string codec_of(const std::string& path) {
  std::string ext = path_extension(path);
  if (ext.empty()) return "UNKNOWN";
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return ext;
}

}  // namespace

Result<AudioAnalysis> analyze_audio_file(const std::string& path) {
  // This stamp has to be taken before the file is opened, or a change made in between would go
  // unnoticed.
  auto before = stat_file(path);
  if (!before.ok()) return fail("Не удалось прочитать файл: " + before.error_text());
  auto fd = open_for_reading(path);
  if (!fd.ok()) return fail("Не удалось открыть файл: " + fd.error_text());
  auto opened = AudioStream::open(*fd);
  if (!opened.ok()) return fail("Формат файла не поддерживается: " + opened.error_text());
  AudioStream& stream = **opened;
  const uint32_t sr = stream.sample_rate();
  const uint16_t ch = stream.channels();
  const BlockSizes blocks = block_sizes(sr, ch);
  // Interleaved samples per second, all channels together: 88200 for stereo at 44100 Hz. `samples`
  // below counts the same way.
  const uint64_t frame_rate = uint64_t(sr) * std::max<uint64_t>(ch, 1);

  const FileTags tags = read_file_tags(path, false);
  // Stays empty when the tags name a key, which spares the per-sample work during decoding.
  std::optional<KeyCollector> key_collector;
  if (!tags.key) key_collector.emplace(sr, ch);
  LoudnessMeter meter(sr, ch);
  Envelope coarse(blocks.coarse), fine(blocks.fine);
  uint64_t samples = 0;

  // Blocks are interleaved and vary in length, and the span is valid only during the call, so each
  // consumer must take what it needs at once.
  stream.decode_all([&](std::span<const float> block) {
    meter.push(block);
    if (key_collector)
      for (float x : block) key_collector->push(x);
    coarse.push(block);
    fine.push(block);
    samples += block.size();
  });

  // decode_all reports no errors, so too few samples is the sign of failure here. Less than one
  // millisecond is refused: at 88200 samples per second, 88 fail and 89 pass. The duration below
  // is therefore at least 1.
  if (samples * 1000 < frame_rate) return fail("В файле не найден декодируемый звук");
  AudioAnalysis a;
  a.durationMs = samples * 1000 / frame_rate;
  a.peaks = level_outline(fine.values());
  a.bitrateKbps = estimate_bitrate(path);
  a.path = path;
  a.fileName = file_name_of(path);
  // The title is shown and sent on air: bytes of the name that are not text read as U+FFFD there.
  a.title = tags.title.value_or(path_display_text(stem_of(a.fileName)));
  // Covers an empty title tag as well as an empty stem.
  if (a.title.empty()) a.title = a.fileName;
  a.artist = tags.artist;
  a.album = tags.album;
  a.codec = codec_of(path);
  if (tags.bpm) {
    a.bpm = tags.bpm;
  } else if (auto bpm = estimate_tempo(fine.values(), blocks.fine_ms)) {
    a.bpm = bpm;
    a.bpmEstimated = true;
  }
  // Silence is measured on the coarse blocks, tempo and outline on the fine ones; each call needs
  // the block length belonging to its own envelope.
  const AudibleRange range = measure_audible_range(coarse.values(), blocks.coarse_ms, a.durationMs);
  a.leadingSilenceMs = range.leading_silence_ms;
  a.audibleStartMs = range.audible_start_ms;
  a.audibleEndMs = range.audible_end_ms;
  a.trailingSilenceMs = range.trailing_silence_ms;
  a.suggestedFadeInMs = range.fade_in_ms;
  a.suggestedFadeOutMs = range.fade_out_ms;
  a.suggestedOverlapMs = range.overlap_ms;
  if (tags.key) {
    a.musicalKey = tags.key->name;
    a.camelotKey = tags.key->camelot;
  } else if (key_collector) {
    // The collector is given up to the estimate and must not be used afterwards.
    if (auto estimate = std::move(*key_collector).estimate()) {
      a.musicalKey = estimate->key.name;
      a.camelotKey = estimate->key.camelot;
      a.keyConfidence = estimate->confidence;
      a.keyEstimated = true;
    }
  }
  const auto loudness = meter.finish();
  a.integratedLufs = loudness.integrated_lufs;
  a.truePeakDb = loudness.true_peak_db;

  auto after = stat_file(path);
  if (!after.ok()) return fail("Файл изменён во время анализа: " + after.error_text());
  const FileStamp& b = *before;
  const FileStamp& e = *after;
  // Nanoseconds are compared too, so a rewrite of equal size within the same second is still
  // noticed where the file system records it.
  if (b.size != e.size || b.modified_seconds != e.modified_seconds || b.modified_nanos != e.modified_nanos)
    return fail("Файл изменён во время анализа; запустите анализ повторно");
  a.fileSizeBytes = e.size;
  a.fileModifiedMs = modified_ms(e);
  a.sampleRateHz = sr;
  a.channels = ch;
  a.analysisVersion = kCurrentAnalysisVersion;
  return a;
}

}  // namespace vz::media
