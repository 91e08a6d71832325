/*
 * Turns a file path into a chain of sources that a player can queue, and connects players to a
 * mixer. open_track yields the decoder and the file's gain, which build_source then wraps step by
 * step with cue range and loop. Failures to open or connect come back as error texts, while a
 * failed seek is made up for by decoding and discarding.
 */
#include "audio/track_source.h"

#include <system_error>
#include <thread>

#include "audio/file_gains.h"
#include "platform/playback/adapters.h"

namespace vz {

using std::chrono::milliseconds;

Result<std::shared_ptr<playback::Sink>> connect_player(const std::shared_ptr<playback::Mixer>& mixer) {
  try {
    return Result<std::shared_ptr<playback::Sink>>(playback::Sink::connect(mixer));
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось открыть аудиоустройство: ") + e.what());
  }
}

uint64_t ms_between(SteadyTime from, SteadyTime to) {
  // Times in the wrong order count as no time passed; a negative difference would become huge when
  // cast to unsigned.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

double ms_between_f(SteadyTime from, SteadyTime to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

uint64_t nanos_to_ms(playback::Nanos d) {
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>(d.count() / 1000000);
}

std::optional<uint64_t> total_ms_of(const playback::Decoder& decoder) {
  auto d = decoder.total_duration();
  // Keeps an unknown length apart from a length of 0.
  if (!d) return std::nullopt;
  return nanos_to_ms(*d);
}

Result<OpenedFile> open_track(const std::string& path, const char* open_prefix, const char* decode_prefix) {
  OpenedFile f;
  try {
    f.decoder = playback::Decoder::open(path);
  } catch (const playback::FileOpenError& e) {
    return fail(std::string(open_prefix) + e.what());
  } catch (const playback::DecodeError& e) {
    return fail(std::string(decode_prefix) + e.what());
  } catch (const std::exception& e) {
    return fail(std::string(decode_prefix) + e.what());
  }
  f.gain = lookup_file_gain(path);
  return Result<OpenedFile>(std::move(f));
}

playback::SourcePtr build_source(std::unique_ptr<playback::Decoder> decoder, float gain, PlayedRange range, bool loop,
                                 std::optional<uint64_t> total_ms) {
  bool skipped = false;
  // Seeking in the decoder spares decoding everything before the cue-in. When it cannot seek or
  // the seek throws, `skipped` stays false and the same stretch is discarded from the decoded
  // sound further down.
  if (range.start_ms > 0 && decoder->can_seek()) {
    try {
      decoder->seek(milliseconds(range.start_ms));
      skipped = true;
    } catch (const std::exception&) {
      skipped = false;
    }
  }
  playback::SourcePtr s = playback::decoding_source(std::move(decoder));
  if (gain != 1.0f) s = playback::amplify(std::move(s), gain);
  if (range.start_ms > 0 && !skipped) s = playback::skip_duration(std::move(s), milliseconds(range.start_ms));
  // Comes after the skip, so the length counts from the cue-in and not from the file's start.
  if (range.length_ms > 0) s = playback::take_duration(std::move(s), milliseconds(range.length_ms));
  if (loop) {
    uint64_t keep_ms = range.length_ms;
    // Without a cue-out the rest of the file is the loop's length: total 200000 and start 5000
    // give 195000, passed on as 195050. A total at or before the start counts as unknown, so the
    // subtraction cannot wrap.
    if (keep_ms == 0 && total_ms && *total_ms > range.start_ms) keep_ms = *total_ms - range.start_ms;
    if (keep_ms == 0) keep_ms = 10 * 60 * 1000;  // unknown length: keep up to ten minutes
    s = playback::loop(std::move(s), milliseconds(keep_ms + 50));
  }
  return s;
}

bool start_thread(std::function<void()> body) {
  try {
    // Nobody joins the thread, so `body` must own or share whatever it uses, and an exception
    // leaving it would end the process.
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vz
