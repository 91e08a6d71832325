// An FFmpeg demuxer over a file descriptor that we opened ourselves, so that opening the file and
// recognising its content fail with their own texts, and nothing ever blocks on a pipe or a device.
#pragma once

#include <memory>
#include <string>

#include "platform/core/result.h"

struct AVFormatContext;
struct AVIOContext;

namespace vz::media {

// Opens `path` for reading without waiting on a writer (FIFOs) and refuses folders (EISDIR).
// Answers the descriptor or the system's error text.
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
  };
  // Takes ownership of `fd` in every case. Fails with FFmpeg's text.
  static Result<std::unique_ptr<FfmpegInput>> open(int fd, const Options& options);

  AVFormatContext* format() const { return format_; }

 private:
  FfmpegInput() = default;
  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

// FFmpeg's message for an error code.
std::string ffmpeg_error_text(int code);

}  // namespace vz::media
