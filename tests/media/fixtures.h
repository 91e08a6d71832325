// Audio fixtures of the media tests: signals made here, written as WAV and encoded by the ffmpeg and lame
// command-line tools.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wav.h"

namespace vz::media::test {

// A private folder removed at the end of the test.
struct TempDir {
  std::string path = vz::test::make_temp_dir("vz-media-");
  ~TempDir() { vz::test::remove_tree(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Chords of the given MIDI notes, one per `chord_seconds`, each note with a few decaying harmonics; plus,
// when `rhythm` is set, noise bursts (low-passed at about 4 kHz, like a snare in a mix) on every beat at
// 120 BPM: a music-like programme.
inline std::vector<float> chord_music(const std::vector<std::vector<int>>& chords, double chord_seconds, int repeats,
                                      unsigned rate, unsigned channels, bool rhythm, float level = 0.25f) {
  const size_t per_chord = size_t(chord_seconds * rate);
  const size_t frames = per_chord * chords.size() * size_t(repeats);
  std::vector<float> out(frames * channels);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const double a = 1 - std::exp(-2 * std::numbers::pi * 4000.0 / rate);
  double lp1 = 0, lp2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const auto& chord = chords[(i / per_chord) % chords.size()];
    const double t = double(i) / rate;
    double v = 0;
    for (int note : chord)
      for (int h = 1; h <= 3; ++h) v += std::sin(2 * std::numbers::pi * note_hz(note) * h * t) / (h * h);
    v *= level / double(chord.size());
    if (rhythm) {
      const double beat = std::fmod(t, 0.5);
      lp1 += a * (noise(gen) - lp1);
      lp2 += a * (lp1 - lp2);
      if (beat < 0.06) v += 0.6 * lp2 * std::exp(-beat * 60);
    }
    for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = float(v * (c % 2 ? 0.9 : 1.0));
  }
  return out;
}

// Decaying 2 kHz clicks at `bpm` for `seconds`.
inline std::vector<float> click_track(double bpm, double seconds, unsigned rate = 44100, unsigned channels = 2) {
  const size_t frames = size_t(seconds * rate);
  std::vector<float> out(frames * channels, 0.0f);
  const double period = 60.0 / bpm;
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double since = std::fmod(t, period);
    if (since > 0.03) continue;
    const float v = float(0.8 * std::sin(2 * std::numbers::pi * 2000 * since) * std::exp(-since * 200));
    for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

inline void write_wav(const std::string& path, const std::vector<float>& s, unsigned channels, unsigned rate,
                      vz::test::WavSample kind = vz::test::WavSample::Pcm16) {
  vz::test::write_wav(path, s, channels, rate, kind);
}

// Runs a tool and fails the test with its output when it does not succeed.
inline std::string tool(const std::vector<std::string>& argv) {
  auto r = vz::test::run(argv, std::chrono::seconds(120));
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.output);
  return r.output;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string read_bytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace vz::media::test
