// MP3 encoding speed: the studio's component (loaded and driven through the encoder wrapper, in the
// 1,024-frame chunks the recorder and LIVE use) against the `lame` command line tool encoding the same
// PCM (as a WAV file) at the same bitrate, quality and mode, measured in the same run. Prints the speed ratio
// component / lame; with --min-ratio=X the exit status says whether it was reached.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "encoder/mp3_component.h"
#include "../support/run_times.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBitrate = 192;
constexpr std::size_t kSeconds = 20;

struct Fixture {
  fs::path dir;
  fs::path raw;
  std::vector<int16_t> pcm;
  Fixture() {
    dir = fs::temp_directory_path() / ("vz-mp3-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "local");
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    // Music-like material: two detuned tones with a slow tremolo and a little noise.
    pcm.resize(kSeconds * 44100 * 2);
    uint32_t seed = 12345;
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
      double t = i / 44100.0;
      seed = seed * 1664525u + 1013904223u;
      double noise = ((seed >> 9) / 8388608.0 - 1.0) * 0.02;
      double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
      pcm[2 * i] = static_cast<int16_t>(
          32767 * env * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1760 * t) + noise));
      pcm[2 * i + 1] = static_cast<int16_t>(
          32767 * env * (0.3 * std::sin(2 * M_PI * 330 * t) + 0.1 * std::sin(2 * M_PI * 2637 * t) + noise));
    }
    // The same samples as a 16-bit stereo WAV for the command line tool.
    raw = dir / "input.wav";
    std::ofstream wav(raw, std::ios::binary);
    auto u32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    wav.write("RIFF", 4);
    u32(36 + data);
    wav.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(176400);
    u16(4);
    u16(16);
    wav.write("data", 4);
    u32(data);
    wav.write(reinterpret_cast<const char*>(pcm.data()), data);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Component(benchmark::State& state) {
  auto& f = fixture();
  std::vector<uint8_t> out;
  out.reserve(kSeconds * kBitrate * 1000 / 8 + 65536);
  for (auto _ : state) {
    auto loaded = vz::load_mp3_component(kBitrate);
    if (!loaded) {
      state.SkipWithError(loaded.error_text().c_str());
      return;
    }
    out.clear();
    for (std::size_t at = 0; at < f.pcm.size(); at += 2048) {
      std::size_t n = std::min<std::size_t>(2048, f.pcm.size() - at);
      if (!vz::encode_mp3_i16(*loaded, std::span(f.pcm).subspan(at, n), out)) {
        state.SkipWithError("encoding failed");
        return;
      }
    }
    vz::flush_mp3_encoder(*loaded, vz::Mp3FlushMode::Final, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.pcm.size() * 2));
}

void BM_LameCli(benchmark::State& state) {
  auto& f = fixture();
  const std::string command = "lame --silent -m j -b " + std::to_string(kBitrate) + " -q 2 -t '" + f.raw.string() +
                              "' '" + (f.dir / "cli.mp3").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the lame command failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.pcm.size() * 2));
}

BENCHMARK(BM_Component)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LameCli)->Unit(benchmark::kMillisecond)->UseRealTime();

using vz::bench::RunTimes;

}  // namespace

int main(int argc, char** argv) {
  double min_ratio = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min-ratio=", 12) == 0) {
      min_ratio = std::atof(argv[i] + 12);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.times["BM_Component"].empty() || reporter.times["BM_LameCli"].empty()) {
    std::printf("ratio: unavailable (a benchmark did not run)\n");
    return 1;
  }
  const double ratio = reporter.median("BM_LameCli") / reporter.median("BM_Component");
  std::printf("component/lame speed ratio: %.3f (medians; goal >= 0.9, fails below %.2f)\n", ratio, min_ratio);
  return ratio >= min_ratio ? 0 : 1;
}
