/*
 * Adapts the contained playback input to this module's options and error texts. A path is first
 * turned into a descriptor, which then goes into the demuxer; reading the stream parameters is an
 * optional last step.
 */
#include "media/ffmpeg_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/file_facts.h"

namespace vz::media {

std::string ffmpeg_error_text(int code) { return playback::av_error_text(code); }

// The descriptor in the answer belongs to the caller until it is passed on or closed.
Result<int> open_for_reading(const std::string& path) {
  const playback::RegularFile file = playback::open_regular_file(path);
  if (!file.ok()) return fail(playback::refusal_text(file, &os_error_text));
  return file.fd;
}

FfmpegInput::~FfmpegInput() = default;

Result<std::unique_ptr<FfmpegInput>> FfmpegInput::open(int fd, const Options& options) {
  // A file name carrying only the extension lets the probe use it as a hint, nothing more.
  playback::ContainedInput::Options contained;
  // An extension of flac gives the name "hint.flac"; without one the name stays empty.
  contained.probe_name = options.extension_hint.empty() ? "" : "hint." + options.extension_hint;
  contained.skip_initial_bytes = options.skip_initial_bytes;
  contained.hidden = options.hidden;
  contained.patched = options.patched;
  auto input = playback::ContainedInput::open(fd, contained);
  if (!input.ok()) return input.failure();
  std::unique_ptr<FfmpegInput> in(new FfmpegInput(std::move(*input)));
  if (options.find_stream_info) {
    const int rc = avformat_find_stream_info(in->format(), nullptr);
    // Returning here destroys the input that was just opened.
    if (rc < 0) return fail(ffmpeg_error_text(rc));
  }
  return in;
}

}  // namespace vz::media
