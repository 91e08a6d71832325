// The studio's audio engine on the real sound server, driven by commands through the dispatcher as the
// page sends them, and music for it without a quiet moment (tones and a little noise, so that the
// decoders have real work). Header-only: each benchmark that uses it links the studio.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "ipc/dispatcher.h"
#include "platform/audio_io/null_backend.h"
#include "support/wav.h"

namespace vz::bench {

class EngineStudio {
 public:
  EngineStudio() {
    audio_io::use_null_backend(false);
    app_.states.emplace<AudioEngine>();
  }
  ~EngineStudio() { app_.states.get<AudioEngine>().lock()->stop(); }
  EngineStudio(const EngineStudio&) = delete;
  EngineStudio& operator=(const EngineStudio&) = delete;
  // The command's answer: true when it succeeded; a refusal is printed.
  bool call(const std::string& name, Json args) {
    bool ok = false;
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app_;
    c.respond = [&](Reply r) {
      ok = r.ok;
      if (!r.ok) std::fprintf(stderr, "%s: %s\n", name.c_str(), r.text.c_str());
    };
    dispatch_command(std::move(c));
    return ok;
  }
  ManagedState<AudioEngine>& engine() { return app_.states.get<AudioEngine>(); }

 private:
  AppContext app_;
};

// `seconds` of stereo music at 44,100 Hz around `base` Hz, as a WAV file.
inline void make_music(const std::string& wav, double seconds, double base) {
  const unsigned rate = 44100;
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<float> x(frames * 2);
  uint32_t noise = 777 + static_cast<uint32_t>(base);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    x[2 * i] = static_cast<float>(0.2 * std::sin(2 * M_PI * base * t) + 0.1 * std::sin(2 * M_PI * 3 * base * t) + n);
    x[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * 1.25 * base * t + std::sin(t)) + n);
  }
  test::write_wav(wav, x, 2, rate);
}

}  // namespace vz::bench
