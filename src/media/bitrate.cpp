/*
 * Measures the average bit rate in kilobits per second. The file is opened and probed once; an MP3
 * track is then walked frame by frame on a duplicated descriptor, while for other codecs the
 * packet sizes and durations are summed. Both routes give no answer instead of a partial one when
 * they meet data they cannot account for. The walk first moves the end back past trailing tags,
 * then needs each frame or leading tag to begin exactly where the one before it ended.
 */
#include "media/bitrate.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "media/ffmpeg_input.h"
#include "media/tags.h"

namespace vz::media {
namespace {

// Bytes times 8 over milliseconds is kilobits per second: 1,000,000 bytes in 50 s give 8,000,000 /
// 50,000 = 160. The negated comparisons also turn away NaN, and the range check keeps the final
// cast defined.
std::optional<uint32_t> kbps_from(uint64_t bytes, double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  const double kbps = std::round(double(bytes) * 8 / (seconds * 1000));
  if (!(kbps >= 1 && kbps <= 4294967295.0)) return std::nullopt;
  return uint32_t(kbps);
}

// Reads from the demuxer's current position to the end of the file, so the context has no packets
// left for another pass.
std::optional<uint32_t> packet_bitrate(AVFormatContext* fmt, int stream_index) {
  const AVRational tb = fmt->streams[stream_index]->time_base;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return std::nullopt;
  uint64_t bytes = 0, packets = 0;
  double seconds = 0;
  std::optional<uint32_t> answer;
  bool refused = false;
  for (;;) {
    const int rc = av_read_frame(fmt, pkt);
    if (rc == AVERROR_EOF) break;
    // Only a true end of file completes the sum; another read error discards it, since the average
    // would cover just part of the track.
    if (rc < 0) {
      refused = true;
      break;
    }
    if (pkt->stream_index != stream_index || pkt->size <= 0) {
      av_packet_unref(pkt);
      continue;
    }
    if (tb.num == 0 || tb.den == 0) refused = true;
    // FFmpeg's packet duration is the untrimmed length (trimming is the decoder's job).
    const int64_t frames = pkt->duration;
    // A packet without a duration would add bytes but no time and push the average up, so the
    // whole measurement is given up.
    if (frames <= 0) refused = true;
    if (!refused && bytes > std::numeric_limits<uint64_t>::max() - uint64_t(pkt->size)) refused = true;
    if (refused) {
      av_packet_unref(pkt);
      break;
    }
    bytes += uint64_t(pkt->size);
    ++packets;
    // Durations are in time base units: 1,152 units at 1/44,100 add about 0.026 s.
    seconds += double(frames) * double(tb.num) / double(tb.den);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (refused || packets == 0) return std::nullopt;
  answer = kbps_from(bytes, seconds);
  return answer;
}

// Sequential reads through an 8 KiB buffer, with exact reads at absolute offsets, of a file already
// opened (and checked to be a regular file); the file is closed with it.
class BufferedFile {
 public:
  // Owns the descriptor from here on: when fdopen fails it has not taken the descriptor, so it is
  // closed directly.
  explicit BufferedFile(int fd) : f_(fd >= 0 ? ::fdopen(fd, "rb") : nullptr) {
    if (f_)
      std::setvbuf(f_, nullptr, _IOFBF, 8192);
    else if (fd >= 0)
      ::close(fd);
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    if (f_) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr; }
  std::optional<uint64_t> length() {
    struct stat st {};
    if (::fstat(fileno(f_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return uint64_t(st.st_size);
  }
  // A short read counts as failure, so callers never look at a partly filled buffer.
  bool read_at(uint64_t offset, void* out, size_t n) {
    if (fseeko(f_, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f_) == n;
  }

 private:
  FILE* f_;
};

uint32_t le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Removes ID3v1 and APE tags from the end; false when an APE tag is damaged or a read fails.
bool strip_trailing_tags(BufferedFile& file, uint64_t& end) {
  // Each removal starts the checks again from the new end, because tags can be stacked in either
  // order.
  for (;;) {
    uint8_t tail[32];
    // An ID3v1 tag is a fixed 128 bytes beginning with "TAG".
    if (end >= 128) {
      uint8_t tag[3];
      if (!file.read_at(end - 128, tag, 3)) return false;
      if (std::memcmp(tag, "TAG", 3) == 0) {
        end -= 128;
        continue;
      }
    }
    if (end < 32) return true;
    if (!file.read_at(end - 32, tail, 32)) return false;
    if (std::memcmp(tail, "APETAGEX", 8) != 0) return true;
    const uint32_t version = le32(tail + 8), size = le32(tail + 12), items = le32(tail + 16), flags = le32(tail + 20);
    // The 32 bytes at the end have to be a tag's footer; bit 29 marks a header instead. The size
    // covers the items and the footer, hence at least 32, and may not exceed what is left of the
    // file.
    if ((version != 1000 && version != 2000) || size < 32 || size > end || (flags & (1u << 29))) return false;
    // Bit 31 says that the tag also has a header. Without one, size is the full length of the tag.
    if (!(flags & (1u << 31))) {
      end -= size;
      continue;
    }
    // The header is another 32 bytes that size does not include, so they must fit in front of it.
    if (end - size < 32) return false;
    uint8_t head[32];
    if (!file.read_at(end - size - 32, head, 32)) return false;
    // The header has to repeat the footer's version, size and item count and carry the header bit;
    // otherwise the size cannot be relied on to find the tag's start.
    if (std::memcmp(head, "APETAGEX", 8) != 0 || le32(head + 8) != version || le32(head + 12) != size ||
        le32(head + 16) != items || !(le32(head + 20) & (1u << 29)))
      return false;
    end = end - size - 32;
  }
}

// Layer III bit rates by header index. Index 0 (free format) is refused before the lookup, and so
// is 15, which would lie past the end.
constexpr uint32_t kKbpsMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t kKbpsMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// MPEG-1 sample rates; the later versions use a half or a quarter of them.
constexpr uint32_t kRates[3] = {44100, 48000, 32000};

// What the probe of the bit rate reads of a leading tag (no pictures).
constexpr uint64_t kProbeTagBytes = uint64_t(64) << 10;

}  // namespace

std::optional<uint32_t> mp3_frame_bitrate(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return std::nullopt;
  return mp3_frame_bitrate_of(*fd);
}

// The BufferedFile takes the descriptor first, so each return below closes it.
std::optional<uint32_t> mp3_frame_bitrate_of(int fd) {
  BufferedFile file(fd);
  if (!file.ok()) return std::nullopt;
  auto length = file.length();
  if (!length) return std::nullopt;
  uint64_t end = *length;
  if (!strip_trailing_tags(file, end)) return std::nullopt;

  uint64_t p = 0, bytes = 0, counted = 0;
  double seconds = 0;
  std::optional<uint32_t> first_kbps;
  bool constant = true;
  std::optional<std::pair<uint32_t, uint32_t>> before;  // version bits, sample rate
  std::vector<uint8_t> frame;
  while (p < end) {
    // Fewer than four bytes cannot hold a header, and leftover bytes make the file unmeasurable
    // instead of being ignored.
    if (end - p < 4) return std::nullopt;
    uint8_t h4[10];
    if (!file.read_at(p, h4, 4)) return std::nullopt;
    // Tags are accepted between frames as well as at the start, since this test runs at each
    // position.
    if (std::memcmp(h4, "ID3", 3) == 0) {
      if (end - p < 10 || !file.read_at(p, h4, 10)) return std::nullopt;
      const uint8_t major = h4[3], flags = h4[5];
      if (major < 2 || major > 4) return std::nullopt;
      // Size bytes carry seven bits each with the top bit clear: 00 00 02 01 means 2 × 128 + 1 =
      // 257.
      if ((h4[6] | h4[7] | h4[8] | h4[9]) & 0x80) return std::nullopt;
      const uint64_t size = uint64_t(h4[6]) << 21 | uint64_t(h4[7]) << 14 | uint64_t(h4[8]) << 7 | h4[9];
      const bool footer = major == 4 && (flags & 0x10);
      // The size leaves out the 10-byte header and, in version 2.4, the optional 10-byte footer.
      const uint64_t tag_end = p + 10 + size + (footer ? 10 : 0);
      if (tag_end > end) return std::nullopt;
      if (footer) {
        uint8_t f[10];
        if (!file.read_at(tag_end - 10, f, 10)) return std::nullopt;
        // The footer repeats the header's version, flags and size after its own "3DI" mark.
        if (std::memcmp(f, "3DI", 3) != 0 || std::memcmp(f + 3, h4 + 3, 7) != 0) return std::nullopt;
      }
      p = tag_end;
      continue;
    }
    const uint32_t h = be32(h4);
    const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, rate_index = (h >> 10) & 3;
    const uint32_t kbps_index = (h >> 12) & 15;
    // Needs the eleven sync bits and Layer III (value 1), and turns away the reserved version,
    // free format, the invalid bit rate index and the reserved sample rate. There is no search for
    // the next sync after a mismatch.
    if (h < 0xFFE00000u || layer != 1 || version == 1 || kbps_index == 0 || kbps_index == 15 || rate_index == 3)
      return std::nullopt;
    const bool mpeg1 = version == 3;
    // Version 2 is MPEG-2 and version 0 is MPEG-2.5: 44,100 becomes 22,050 or 11,025.
    const uint32_t rate = kRates[rate_index] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    // A change of version or sample rate midway ends the walk; header frames take part in this
    // comparison too.
    if (before && (before->first != version || before->second != rate)) return std::nullopt;
    const uint32_t kbps = (mpeg1 ? kKbpsMpeg1 : kKbpsMpeg2)[kbps_index];
    const uint64_t samples = mpeg1 ? 1152 : 576;
    // Frame length in bytes, rounded down, plus the padding bit: 1,152 samples at 128 kbps and
    // 44,100 Hz give 417, or 418 when padded.
    const uint64_t length_bytes = samples * 1000 * kbps / (uint64_t(rate) * 8) + ((h >> 9) & 1);
    if (length_bytes < 4 || length_bytes > end - p) return std::nullopt;
    frame.resize(size_t(length_bytes));
    if (!file.read_at(p, frame.data(), frame.size())) return std::nullopt;

    const bool mono = ((h >> 6) & 3) == 3;
    // A Xing or Info mark sits after the 4-byte header and the side information, which is 32 or 17
    // bytes in MPEG-1 and 17 or 9 in the later versions.
    const size_t o = mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    // When the protection bit is clear, a two-byte checksum follows the header and is left out of
    // the zero test.
    const size_t first_side = ((h >> 16) & 1) == 0 ? 6 : 4;
    bool header_frame = false;
    if (frame.size() >= o + 8 && (std::memcmp(&frame[o], "Xing", 4) == 0 || std::memcmp(&frame[o], "Info", 4) == 0)) {
      bool zero = true;
      // Side information that is not all zero means real audio that merely contains these letters,
      // so the frame is counted.
      for (size_t i = first_side; i < o; ++i) zero = zero && frame[i] == 0;
      if (zero) {
        const uint32_t flags = be32(&frame[o + 4]);
        if (flags <= 15) {
          // Each flag announces an optional field: frame count, byte count, 100-byte seek table,
          // quality. With all four in MPEG-1 stereo the frame needs 36 + 8 + 112 = 156 bytes.
          const size_t need =
              o + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
          header_frame = frame.size() >= need;
        }
      }
    }
    // A VBRI mark sits at a fixed offset of 36, whatever the version or channel mode, and is
    // followed by its version number, 1.
    if (!header_frame && frame.size() >= 62 && std::memcmp(&frame[36], "VBRI", 4) == 0 &&
        ((uint32_t(frame[40]) << 8) | frame[41]) == 1)
      header_frame = true;
    if (!header_frame) {
      if (bytes > std::numeric_limits<uint64_t>::max() - length_bytes) return std::nullopt;
      bytes += length_bytes;
      seconds += double(samples) / double(rate);
      if (!first_kbps) first_kbps = kbps;
      constant = constant && *first_kbps == kbps;
      ++counted;
    }
    p += length_bytes;
    before = std::pair{version, rate};
  }
  // One counted frame is not enough evidence for a rate.
  if (counted < 2 || !(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  // With a single rate throughout, the table value is exact, while the byte average is affected by
  // frame lengths rounded down.
  if (constant) return first_kbps;
  return kbps_from(bytes, seconds);
}

std::optional<uint32_t> estimate_bitrate(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return std::nullopt;
  // The frame walk reads the very file that was checked and probed, through its own descriptor.
  const int walk_fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
  // The probe has not taken the first descriptor yet, so it has to be closed here by hand.
  if (walk_fd < 0) {
    ::close(*fd);
    return std::nullopt;
  }
  // Closes the duplicate on each early return and on the packet route, where the frame walk never
  // takes it.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } walk{walk_fd};
  FfmpegInput::Options options;
  options.extension_hint = path_extension(path);
  // Reading the stream parameters gives parsed packets with their durations (raw FLAC, ADTS).
  options.find_stream_info = true;
  // The probe reads at most 64 KiB of a leading tag; a larger one is passed over unread.
  const uint64_t leading_tag = leading_id3v2_size(*fd);
  if (leading_tag > kProbeTagBytes) options.skip_initial_bytes = int64_t(leading_tag);
  // Nor are the pictures and tags of a FLAC, MP4 or Ogg file beyond that read, those of the later links of
  // a chained Ogg file included: the packet walk reads on to the end.
  MetadataKept kept = metadata_over_limits(*fd, kProbeTagBytes, 0, MetadataReach::WholeFile);
  options.hidden = std::move(kept.hidden);
  options.patched = std::move(kept.patched);
  auto input = FfmpegInput::open((*fd), options);
  if (!input.ok()) return std::nullopt;
  AVFormatContext* fmt = (*input)->format();
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  if (fmt->streams[index]->codecpar->codec_id != AV_CODEC_ID_MP3) return packet_bitrate(fmt, index);
  input = Failure{};  // closes the probe before the frame walk
  // A duplicated descriptor shares its file offset with the original, which the probe has moved.
  if (::lseek(walk.fd, 0, SEEK_SET) != 0) return std::nullopt;
  // The walk now owns the descriptor; leaving -1 behind keeps the guard from closing it a second
  // time.
  return mp3_frame_bitrate_of(std::exchange(walk.fd, -1));
}

}  // namespace vz::media
