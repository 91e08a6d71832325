// One blocking decoding pass over an audio file: the best audio track as interleaved 32-bit floats.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "media/ffmpeg_input.h"
#include "platform/core/result.h"

namespace vz::media {

class AudioStream {
 public:
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  ~AudioStream();

  // Recognises the container and codec of the open file by content; fails with the decoder's text.
  // Takes ownership of `fd`.
  static Result<std::unique_ptr<AudioStream>> open(int fd);

  uint32_t sample_rate() const { return sample_rate_; }
  // The number of channels in the track's channel set.
  uint16_t channels() const { return channels_; }

  // Hands every decoded block of interleaved samples to `sink`, in stream order, until the end of the
  // stream or until the decoder stops on damage it cannot pass.
  void decode_all(const std::function<void(std::span<const float>)>& sink);

 private:
  AudioStream() = default;
  std::unique_ptr<FfmpegInput> input_;
  struct Codec;
  std::unique_ptr<Codec> codec_;
  int stream_index_ = -1;
  uint32_t sample_rate_ = 0;
  uint16_t channels_ = 0;
};

}  // namespace vz::media
