// One FFmpeg demuxer over one regular file that we opened ourselves, and over nothing else. Every media
// file the presenter hands over is untrusted input: a playlist, a concatenation list, an image sequence
// or a network description disguised as "song.mp3" would otherwise make the demuxer open further files
// or connect to hosts. Here
//   - the demuxer cannot open anything: its opener refuses every address and no protocol is allowed;
//   - only the audio containers the studio plays are accepted (AUDIO_CONTAINERS below); any other format
//     is refused by name, at once, before its reader runs;
//   - reads never go past the size the file system reports, so a kernel file whose size reads as 0
//     (/proc/kmsg) reads as empty instead of waiting, and pipes and devices are refused before opening.
// Used by the playback decoder and by the analysis, waveform, tag and bit-rate readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"

struct AVFormatContext;
struct AVIOContext;

namespace vz::playback {

// FFmpeg's names of the demuxers accepted (mp3 also reads MPEG layer 1 and 2; mov reads mp4 and m4a).
inline constexpr const char* kAudioContainers = "mp3,wav,ogg,aac,mov,flac,aiff";

// A descriptor of a regular file opened for reading, or why there is none.
struct RegularFile {
  int fd = -1;
  int error = 0;             // errno: EINVAL for a name holding U+0000, EISDIR for a folder, or open()'s
  bool not_regular = false;  // a FIFO, a device or a socket: refused without ever waiting on it
  bool ok() const { return fd >= 0; }
};
// Opens the file a record path names (platform/core/path_text.h) without waiting on a writer or a device,
// then checks what it opened.
RegularFile open_regular_file(const std::string& path);
// The text for a refused RegularFile: "not a regular file", else the errno's text as `errno_text` gives it.
std::string refusal_text(const RegularFile& file, std::string (*errno_text)(int));

class ContainedInput {
 public:
  struct Options {
    // The name the format probe sees: its extension is a hint, nothing is ever opened by it.
    std::string probe_name;
    // Bytes at the start that the demuxer passes over unread (a tag too large to be read).
    int64_t skip_initial_bytes = 0;
    // Byte ranges of the file that the demuxer never sees, as if they were cut out (metadata blocks
    // beyond the tag reader's limits), in file order and apart; and single bytes shown changed in the
    // file that remains (offsets count in the file itself).
    struct Span {
      int64_t offset = 0;
      int64_t length = 0;
    };
    std::vector<Span> hidden;
    struct Patch {
      int64_t offset = 0;
      uint8_t byte = 0;
    };
    std::vector<Patch> patched;
  };
  // Takes ownership of `fd` (a regular file) in every case. Fails with FFmpeg's text, or with
  // "not an audio file (<format>)" for a container outside kAudioContainers.
  static Result<std::unique_ptr<ContainedInput>> open(int fd, const Options& options);
  ContainedInput(const ContainedInput&) = delete;
  ContainedInput& operator=(const ContainedInput&) = delete;
  ~ContainedInput();

  AVFormatContext* format() const { return format_; }
  bool seekable() const;

 private:
  struct Reader;
  ContainedInput();
  std::unique_ptr<Reader> reader_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

// FFmpeg's message for an error code.
std::string av_error_text(int code);

}  // namespace vz::playback
