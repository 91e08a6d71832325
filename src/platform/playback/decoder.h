// Audio file decoding over FFmpeg (mp3, wav PCM and ADPCM, flac, aac and alac in mp4/m4a, ogg vorbis and
// whatever else libavformat detects from the content). A Decoder is a blocking object for control and
// worker threads; decoding_source() wraps one into a Source fed by its own decoder thread through a
// lock-free ring, so that neither decoding nor file reading ever happens on a render thread.
#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/playback/source.h"

namespace vz::playback {

// The file could not be opened for reading; what() is the system's message (strerror).
struct FileOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The content could not be decoded; what() is the decoder's reason.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DecoderOptions {
  uint32_t rate = kMixRate;          // 0: the file's own rate
  uint16_t channels = kMixChannels;  // 0: the file's own channel count
};

class Decoder {
 public:
  // Opens and probes the file; throws FileOpenError or DecodeError.
  static std::unique_ptr<Decoder> open(const std::string& path, DecoderOptions options = {});
  virtual ~Decoder() = default;

  virtual uint16_t channels() const = 0;     // of the output
  virtual uint32_t sample_rate() const = 0;  // of the output
  virtual std::optional<Nanos> total_duration() const = 0;
  virtual std::string codec_name() const = 0;
  virtual bool can_seek() const = 0;

  // Decodes up to `frames` interleaved f32 frames; returns fewer only at the end of the stream.
  // Throws DecodeError when decoding fails for good.
  virtual size_t read(float* out, size_t frames) = 0;
  // Moves to `position` from the start, sample-exact where the container allows; the next read starts
  // there (a position past the end reads nothing). Throws DecodeError when the stream cannot seek.
  virtual void seek(Nanos position) = 0;
};

// A Source fed by a decoder thread that decodes ahead into a ring of `ahead` (rounded up to a power of two
// of frames). Seeks are handed to the decoder thread (seek() answers Pending, seek_progress() reports
// Done once reads deliver the new position, or Failed). The decoder thread ends with the source, which
// must be destroyed on a control thread.
SourcePtr decoding_source(std::unique_ptr<Decoder> decoder, Nanos ahead = std::chrono::milliseconds(1500));

}  // namespace vz::playback
