/*
 * Checks a request, works out which part of each clip falls into the window, and plays the mix of
 * these parts through a single sink. Each sounding clip gets its own source chain, delayed to its
 * place in the window; the chains meet in a private mixer whose output is cut to the window's
 * length. Request errors leave a running preview alone, whereas errors in opening files or the
 * output come after it has been stopped.
 */
#include "audio/transition_preview.h"

#include <algorithm>
#include <cmath>

#include "audio/clip_envelope.h"
#include "audio/file_gains.h"
#include "platform/playback/adapters.h"

namespace vz {

namespace {

using std::chrono::milliseconds;

bool within_timeline(int64_t v) { return v >= -kPreviewTimelineLimitMs && v <= kPreviewTimelineLimitMs; }

// One clip's share of the window.
struct SoundingClip {
  // Points into the caller's vector, so it is valid only during the start call.
  const PreviewClip* clip;
  uint64_t length_ms;      // cue-out − cue-in
  uint64_t delay_ms;       // silence before it enters the window
  uint64_t offset_ms;      // where inside the clip it enters
  uint64_t play_ms;        // how long it sounds in the window
  uint64_t source_pos_ms;  // cue-in + offset, in the file
};

}  // namespace

void stop_transition_preview(TransitionPreviewEngine& tp) {
  // Sinks go before the output they play on.
  for (auto& sink : tp.sinks) sink->stop();
  tp.sinks.clear();
  tp.output.reset();
}

bool transition_preview_sounding(const TransitionPreviewEngine& tp) {
  return std::any_of(tp.sinks.begin(), tp.sinks.end(), [](const auto& s) { return !s->empty(); });
}

Result<std::unique_ptr<playback::Decoder>> open_transition_file(const std::string& path) {
  using R = Result<std::unique_ptr<playback::Decoder>>;
  try {
    return R(playback::Decoder::open(path));
  } catch (const playback::FileOpenError& e) {
    return R::error(std::string("Не удалось открыть файл перехода: ") + e.what());
  } catch (const std::exception& e) {
    return R::error(std::string("Не удалось прочитать аудиофайл перехода: ") + e.what());
  }
}

Result<uint64_t> start_transition_preview(TransitionPreviewEngine& tp, const std::vector<PreviewClip>& clips,
                                          int64_t start_ms, int64_t end_ms,
                                          const std::optional<std::string>& device_name, float volume) {
  using R = Result<uint64_t>;
  if (clips.empty() || clips.size() > 3) return R::error("Для предпрослушивания нужны от одного до трёх треков.");
  // The window's bounds are checked before its length is computed, so the subtraction cannot overflow.
  const char* bad_window = "Некорректный диапазон предпрослушивания (не более 2 минут).";
  if (!within_timeline(start_ms)) return R::error(bad_window);
  if (end_ms > start_ms + kPreviewWindowLimitMs) return R::error(bad_window);
  if (end_ms <= start_ms) return R::error(bad_window);
  if (!within_timeline(end_ms)) return R::error(bad_window);

  std::vector<SoundingClip> sounding;
  for (const auto& c : clips) {
    // These checks must come before the arithmetic below: cue-out above cue-in keeps the length
    // from wrapping, and the limits keep start plus length well within int64.
    if (c.path.empty() || c.cueOutMs > static_cast<uint64_t>(kPreviewTimelineLimitMs) || c.cueOutMs <= c.cueInMs ||
        !within_timeline(c.startMs) || !std::isfinite(c.gain) || c.gain < 0.0f || c.gain > 1.0f)
      return R::error("Некорректные границы или уровень трека предпрослушивания.");
    const uint64_t length = c.cueOutMs - c.cueInMs;
    if (c.fadeInMs > length || c.fadeOutMs > length)
      return R::error("Плавность перехода превышает длительность трека.");
    // The clip's overlap with the window. A clip at 10000 with cues 2000 to 32000 has length
    // 30000; in a window from 5000 to 25000 it sounds from 10000 to 25000, giving delay 5000,
    // offset 0, play 15000 and file position 2000. In a window from 25000 to 45000 it gives delay
    // 0, offset 15000, play 15000 and file position 17000.
    const int64_t s = std::max(start_ms, c.startMs);
    const int64_t e = std::min(end_ms, c.startMs + static_cast<int64_t>(length));
    // A clip that merely touches the window's edge has no sound in it and is left out.
    if (e > s) {
      const auto offset = static_cast<uint64_t>(s - c.startMs);
      sounding.push_back(
          {&c, length, static_cast<uint64_t>(s - start_ms), offset, static_cast<uint64_t>(e - s), c.cueInMs + offset});
    }
  }
  if (sounding.empty()) return R::error("В выбранной точке нет звука этих треков.");

  // From here on the old preview is gone, even if a file or the output then fails to open.
  stop_transition_preview(tp);

  std::vector<playback::SourcePtr> sources;
  for (const auto& sc : sounding) {
    auto opened = open_transition_file(sc.clip->path);
    if (!opened.ok()) return R::error(opened.error_text());
    auto decoder = std::move(opened.value());
    // A decoder that knows no length skips this check.
    if (auto total = decoder->total_duration(); total && sc.source_pos_ms >= whole_ms(*total))
      return R::error("Файл изменился: позиция прослушивания находится после его конца. Выполните анализ заново.");
    playback::SourcePtr positioned;
    if (sc.source_pos_ms == 0) {
      positioned = playback::decoding_source(std::move(decoder));
    } else {
      bool sought = true;
      try {
        decoder->seek(milliseconds(sc.source_pos_ms));
      } catch (const std::exception&) {
        sought = false;
      }
      if (sought) {
        positioned = playback::decoding_source(std::move(decoder));
      } else {
        // The decoder cannot seek: decode from the start and discard up to the position.
        decoder.reset();
        // The file is opened anew because the failed seek may have moved the first decoder, while
        // the skip must count from the file's start.
        auto again = open_transition_file(sc.clip->path);
        if (!again.ok()) return R::error(again.error_text());
        positioned = playback::skip_duration(playback::decoding_source(std::move(again.value())),
                                             milliseconds(sc.source_pos_ms));
      }
    }
    auto gained = playback::amplify(std::move(positioned), lookup_file_gain(sc.clip->path));
    auto cut = playback::take_duration(std::move(gained), milliseconds(sc.play_ms));
    // The envelope gets the offset and the full clip length, so a clip entered midway continues
    // its fades from that point instead of starting them again.
    ClipEnvelopeParams params{sc.offset_ms, sc.length_ms, sc.clip->fadeInMs, sc.clip->fadeOutMs, sc.clip->gain};
    // The delay is outermost: the leading silence then uses up neither the clip's play time nor
    // its envelope.
    sources.push_back(playback::delay(clip_envelope(std::move(cut), params), milliseconds(sc.delay_ms)));
  }

  auto output = open_preview_output(device_name);
  if (!output.ok()) return R::error(output.error_text());
  PreviewOutput out = std::move(output.value());
  const auto& out_mixer = out->mixer();
  // Takes the output's channel count and sample rate. All the clips are added before the sink is
  // connected, so their delays count from one common start.
  auto clip_mixer = playback::Mixer::create(out_mixer->channels(), out_mixer->sample_rate());
  for (auto& src : sources) clip_mixer->add(std::move(src));

  const auto window = static_cast<uint64_t>(end_ms - start_ms);
  std::shared_ptr<playback::Sink> sink;
  try {
    sink = playback::Sink::connect(out_mixer);
  } catch (const std::exception& e) {
    return R::error(std::string("Не удалось открыть выход предпрослушивания: ") + e.what());
  }
  // Held until the volume is set and the mix is queued.
  sink->pause();
  sink->set_volume(preview_volume_rule(volume));
  // Limits the whole mix to the window, whatever the clips' delays and lengths are.
  sink->append(playback::take_duration(playback::mixer_output(clip_mixer), milliseconds(window)));
  sink->play();
  tp.output = std::move(out);
  tp.sinks.push_back(std::move(sink));
  return window;
}

}  // namespace vz
