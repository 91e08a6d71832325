// Test fixtures of the audio tests: generated WAV files in a private folder and signal measurements.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vz::testing_audio {

// A private temporary folder, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/vz-audio-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Writes a 16-bit PCM stereo WAV; `gen(frame, channel)` gives the sample in [-1, 1].
inline void write_wav(const std::string& path, size_t frames, const std::function<float(size_t, int)>& gen,
                      uint32_t rate = 44100) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) {
      float v = std::fmax(-1.0f, std::fmin(1.0f, gen(i, c)));
      pcm[i * 2 + c] = static_cast<int16_t>(std::lround(v * 32767.0f));
    }
  FILE* f = std::fopen(path.c_str(), "wb");
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data_bytes);
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
}

// A constant-amplitude sine WAV of `seconds`.
inline std::string sine_wav(const TempDir& dir, const std::string& name, float freq, float amp, double seconds) {
  auto path = dir.file(name);
  write_wav(path, static_cast<size_t>(seconds * 44100), [=](size_t i, int) {
    return amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / 44100.0));
  });
  return path;
}

// RMS of one channel of interleaved stereo over frames [from, to).
inline double rms(const std::vector<float>& s, size_t from, size_t to, int channel = 0) {
  double acc = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i * 2 + channel < s.size(); ++i) {
    double v = s[i * 2 + channel];
    acc += v * v;
    ++n;
  }
  return n ? std::sqrt(acc / static_cast<double>(n)) : 0.0;
}

// Amplitude of `freq` in one channel over frames [from, to) (single-bin DFT, as a sine's peak).
inline double tone_amplitude(const std::vector<float>& s, size_t from, size_t to, double freq, unsigned rate = 44100,
                             int channel = 0) {
  double re = 0, im = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i * 2 + channel < s.size(); ++i) {
    const double ph = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
    re += s[i * 2 + channel] * std::cos(ph);
    im += s[i * 2 + channel] * std::sin(ph);
    ++n;
  }
  return n ? 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n) : 0.0;
}

}  // namespace vz::testing_audio
