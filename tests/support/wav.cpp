/*
 * Makes audio fixtures and reads recordings back: sines are computed in memory, written as a WAV
 * with a 44-byte header, and turned into other formats by an ffmpeg process. Numbers go out byte
 * by byte, low byte first, as the format demands, and read_wav puts them together the same way.
 * read_wav takes the data as 16-bit samples whatever the format chunk says, so it suits files
 * written as Pcm16. Writing scales by 32767 and reading by 32768, so a full-scale 1.0 comes back
 * slightly below 1.
 */
#include "support/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/process.h"

namespace vz::test {

std::vector<float> tone(double frequency, double seconds, unsigned rate, unsigned channels, float amplitude) {
  // Rounded, since a product just below a whole number would otherwise lose a frame.
  size_t frames = static_cast<size_t>(std::llround(seconds * rate));
  std::vector<float> v(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    float s = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(f) / rate));
    for (unsigned c = 0; c < channels; ++c) v[f * channels + c] = s;
  }
  return v;
}

std::vector<float> tone_steps(const std::vector<double>& frequencies, unsigned rate, unsigned channels,
                              float amplitude) {
  std::vector<float> v;
  for (double f : frequencies) {
    // Each tone is exactly `rate` frames long and starts again at phase zero, so tone number k
    // begins at frame k * rate.
    auto t = tone(f, 1.0, rate, channels, amplitude);
    v.insert(v.end(), t.begin(), t.end());
  }
  return v;
}

namespace {
void put16(std::FILE* f, uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
}  // namespace

void write_wav(const std::string& path, const std::vector<float>& x, unsigned channels, unsigned rate, WavSample kind) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  const unsigned bytes = kind == WavSample::Pcm16 ? 2 : kind == WavSample::Pcm24 ? 3 : 4;
  const uint32_t data = static_cast<uint32_t>(x.size() * bytes);
  std::fwrite("RIFF", 1, 4, f);
  // Counts the bytes after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
  // header, then the samples. Ten stereo Pcm16 frames give 36 + 40 = 76.
  put32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, kind == WavSample::Float32 ? 3 : 1);
  put16(f, static_cast<uint16_t>(channels));
  put32(f, rate);
  put32(f, rate * channels * bytes);
  put16(f, static_cast<uint16_t>(channels * bytes));
  put16(f, static_cast<uint16_t>(bytes * 8));
  std::fwrite("data", 1, 4, f);
  put32(f, data);
  for (float s : x) {
    // Without the clamp a sample beyond full scale would not fit the integer formats. Float32
    // below writes `s` itself, so louder samples survive there.
    float c = std::fmax(-1.0f, std::fmin(1.0f, s));
    if (kind == WavSample::Pcm16) {
      put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(c * 32767.0f))));
    } else if (kind == WavSample::Pcm24) {
      int32_t v = static_cast<int32_t>(std::lrint(c * 8388607.0));
      unsigned char b[3] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                            static_cast<unsigned char>(v >> 16)};
      std::fwrite(b, 1, 3, f);
    } else {
      uint32_t u;
      static_assert(sizeof u == sizeof s);
      std::memcpy(&u, &s, 4);
      put32(f, u);
    }
  }
  // The error flag has to be read before the stream is closed. fclose stands first in its
  // expression so that it runs after an earlier error too, and it reports a failed flush of
  // buffered bytes.
  bool ok = std::ferror(f) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

void transcode(const std::string& in, const std::string& out, const std::vector<std::string>& codec_args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", in};
  // ffmpeg applies options to the file named after them, so the codec arguments go between the
  // input and the output.
  argv.insert(argv.end(), codec_args.begin(), codec_args.end());
  argv.push_back(out);
  auto r = run(argv, std::chrono::seconds(60));
  if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed for " + out + ": " + r.output);
}

std::vector<float> read_wav(const std::string& path, unsigned* channels, unsigned* rate) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  std::vector<float> out;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  // Starts behind the 12-byte RIFF/WAVE header. An unreadable file leaves `bytes` empty, so the
  // loop never runs and `channels` and `rate` stay untouched.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      *channels = uint8_t(bytes[at + 10]) | uint8_t(bytes[at + 11]) << 8;
      *rate = u32(at + 12);
    } else if (id == "data") {
      // Stops at the end of the file when the chunk claims more than is there, and drops an odd
      // last byte.
      for (size_t i = at + 8; i + 1 < std::min(bytes.size(), at + 8 + size); i += 2)
        out.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8) / 32768.0f);
      break;
    }
    // Chunks start at even offsets: one with 5 bytes of content takes 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return out;
}

}  // namespace vz::test
