// Test helpers shared by the MP3 and recorder tests: tones, MP3 frame-header walking, and decoding
// through the ffmpeg/ffprobe command line tools.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace probe {

// Interleaved stereo tone at 44,100 Hz: left at `hz`, right at `hz` * 1.5, both at `amplitude` of full scale.
inline std::vector<int16_t> tone(std::size_t frames, double hz, double amplitude, std::size_t first_frame = 0) {
  std::vector<int16_t> s;
  s.reserve(frames * 2);
  for (std::size_t i = first_frame; i < first_frame + frames; ++i) {
    double t = static_cast<double>(i) / 44100.0;
    s.push_back(static_cast<int16_t>(std::lround(std::sin(2 * M_PI * hz * t) * amplitude * 32767)));
    s.push_back(static_cast<int16_t>(std::lround(std::sin(2 * M_PI * hz * 1.5 * t) * amplitude * 32767)));
  }
  return s;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The file decoded by FFmpeg to interleaved 16-bit stereo at its own rate.
inline std::vector<int16_t> decode(const std::filesystem::path& p) {
  std::string raw = run("ffmpeg -nostdin -v error -i " + quoted(p) + " -f s16le -ac 2 -");
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

// One ffprobe stream field ("codec_name", "sample_rate", "channels", "bit_rate") or the format's "duration".
inline std::string probe_field(const std::filesystem::path& p, const std::string& field, bool format = false) {
  std::string entries = format ? "format=" + field : "stream=" + field;
  std::string out = run("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                        " -of default=noprint_wrappers=1:nokey=1 " + quoted(p));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The first audio stream's codec, channels, sample rate and bit rate and the file's duration, in one ffprobe run.
struct ProbeInfo {
  std::string codec, channels, sample_rate, bit_rate;
  double duration = 0;
};
inline ProbeInfo probe_info(const std::filesystem::path& p) {
  std::string out =
      run("ffprobe -v error -select_streams a:0 -show_entries "
          "stream=codec_name,channels,sample_rate,bit_rate:format=duration -of default=noprint_wrappers=1 " +
          quoted(p));
  ProbeInfo info;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") info.codec = value;
    if (key == "channels") info.channels = value;
    if (key == "sample_rate") info.sample_rate = value;
    if (key == "bit_rate" && info.bit_rate.empty()) info.bit_rate = value;
    if (key == "duration") info.duration = std::atof(value.c_str());
  }
  return info;
}

struct FrameHeader {
  int version = 0;  // 1: MPEG-1, 2: MPEG-2, 25: MPEG-2.5
  int layer = 0;
  int kbps = 0;
  int sample_rate = 0;
  int channel_mode = 0;  // 0 stereo, 1 joint stereo, 2 dual, 3 mono
  std::size_t length = 0;
};

inline std::optional<FrameHeader> parse_header(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  int ver_bits = (h[1] >> 3) & 3, layer_bits = (h[1] >> 1) & 3;
  int br = (h[2] >> 4) & 15, sr = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
  if (ver_bits == 1 || layer_bits != 1 || br == 0 || br == 15 || sr == 3) return std::nullopt;
  static const int kV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kRates[] = {44100, 48000, 32000};
  FrameHeader f;
  f.version = ver_bits == 3 ? 1 : ver_bits == 2 ? 2 : 25;
  f.layer = 3;
  f.kbps = f.version == 1 ? kV1[br] : kV2[br];
  f.sample_rate = kRates[sr] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
  f.channel_mode = (h[3] >> 6) & 3;
  f.length = static_cast<std::size_t>((f.version == 1 ? 144 : 72) * f.kbps * 1000 / f.sample_rate + pad);
  return f;
}

// Walks the stream frame by frame from its first byte; answers the headers, or nullopt when a frame does not
// start where the previous one ended or the last one is cut short.
inline std::optional<std::vector<FrameHeader>> frames(const std::vector<uint8_t>& bytes) {
  std::vector<FrameHeader> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (at + 4 > bytes.size()) return std::nullopt;
    auto f = parse_header(&bytes[at]);
    if (!f || at + f->length > bytes.size()) return std::nullopt;
    out.push_back(*f);
    at += f->length;
  }
  return out;
}

// Goertzel power of `hz` in one channel of interleaved stereo, normalised by the signal's energy: near 1 for a
// pure tone at `hz`, near 0 for anything else.
inline double tone_share(const std::vector<int16_t>& s, int channel, double hz, double rate = 44100,
                         std::size_t skip_frames = 4410) {
  double coeff = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0, energy = 0;
  std::size_t n = 0;
  for (std::size_t i = skip_frames * 2 + channel; i < s.size(); i += 2, ++n) {
    double x = s[i] / 32768.0;
    double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  if (n == 0 || energy == 0) return 0;
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (energy * n / 2);
}

inline double rms(const std::vector<int16_t>& s, int channel, std::size_t skip_frames = 4410) {
  double e = 0;
  std::size_t n = 0;
  for (std::size_t i = skip_frames * 2 + channel; i < s.size(); i += 2, ++n) e += (s[i] / 32768.0) * (s[i] / 32768.0);
  return n ? std::sqrt(e / n) : 0;
}

}  // namespace probe
