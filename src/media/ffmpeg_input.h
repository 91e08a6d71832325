// An FFmpeg demuxer over a regular file that we opened ourselves (platform/playback/contained_input.h):
// opening the file and recognising its content fail with their own texts, nothing ever waits on a pipe or
// a device, and the demuxer reads that one file and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/playback/contained_input.h"

struct AVFormatContext;

namespace vz::media {

// Opens `path` for reading. Refuses a name holding U+0000 (EINVAL), folders (EISDIR) and whatever is not
// a regular file ("not a regular file") without waiting on it. Answers the descriptor or the error text.
Result<int> open_for_reading(const std::string& path);

class FfmpegInput {
 public:
  FfmpegInput(const FfmpegInput&) = delete;
  FfmpegInput& operator=(const FfmpegInput&) = delete;
  ~FfmpegInput();

  struct Options {
    // A file-name extension hint for the probe; empty: recognise by content alone.
    std::string extension_hint;
    // Read the stream parameters (decodes a little); tags and pictures do not need it.
    bool find_stream_info = true;
    // Bytes at the start passed over unread (a leading tag too large to be read).
    int64_t skip_initial_bytes = 0;
    // Ranges of the file the demuxer never sees, and bytes shown changed (ContainedInput::Options).
    std::vector<playback::ContainedInput::Options::Span> hidden;
    std::vector<playback::ContainedInput::Options::Patch> patched;
  };
  // Takes ownership of `fd` in every case. Fails with FFmpeg's text, or "not an audio file (<format>)".
  static Result<std::unique_ptr<FfmpegInput>> open(int fd, const Options& options);

  AVFormatContext* format() const { return input_->format(); }

 private:
  explicit FfmpegInput(std::unique_ptr<playback::ContainedInput> input) : input_(std::move(input)) {}
  std::unique_ptr<playback::ContainedInput> input_;
};

// FFmpeg's message for an error code.
std::string ffmpeg_error_text(int code);

}  // namespace vz::media
