// The file analysis against ffmpeg's own EBU R 128 measurement of the same 5-minute MP3
// (`ffmpeg -threads 1 -af ebur128=peak=true -f null -`), measured in the same run with the two
// interleaved. Prints the time ratio analysis / ffmpeg of the medians; with --max-ratio=X the exit
// status says whether it stayed below.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/analysis.h"
#include "../support/run_times.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 300;

// Returns the exit status of the command, 127 when it can't be started and -1 when a signal ended
// it. The child leaves through _exit, so a failed exec doesn't run the static destructor that
// would delete the parent's fixture directory. The arguments come by value because execvp wants
// writable char pointers.
int run_quietly(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("vz-media-bench-" + std::to_string(getpid()));
  fs::path mp3 = dir / "programme.mp3";
  bool ok = false;
  // ok stays false unless lame exits with 0; both benchmarks test it before their loops.
  Fixture() {
    fs::create_directories(dir);
    // Music-like material: changing chords with harmonics, a beat of noise bursts, a slow swell.
    const int rate = 44100;
    std::vector<int16_t> pcm(size_t(kSeconds) * rate * 2);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    const double chords[4][3] = {
        {261.6, 329.6, 392.0}, {349.2, 440.0, 523.3}, {392.0, 493.9, 587.3}, {440.0, 523.3, 659.3}};
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
      const double t = double(i) / rate;
      // A chord lasts 2 s and the four repeat after 8 s: t = 7 gives index 3, t = 8 gives 0 again.
      const auto& c = chords[size_t(t / 2) % 4];
      double v = 0;
      for (double f : c) v += std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t);
      // The swell runs between 0.4 and 1.0 over 20 s. The chord stays within 3 * 1.3 * 0.08 =
      // 0.312, so even with a noise burst of 0.25 the clamp below isn't reached.
      v *= 0.08 * (0.7 + 0.3 * std::sin(2 * M_PI * t / 20));
      const double beat = std::fmod(t, 0.5);
      if (beat < 0.05) v += 0.25 * noise(gen) * std::exp(-beat * 80);
      pcm[2 * i] = int16_t(std::clamp(v, -1.0, 1.0) * 32767);
      pcm[2 * i + 1] = int16_t(std::clamp(v * 0.9, -1.0, 1.0) * 32767);
    }
    const fs::path raw = dir / "programme.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    // The raw file has no header, so the flags must describe the samples exactly as written above.
    ok = run_quietly({"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-m",
                      "j", "-b", "192", raw.string(), mp3.string()}) == 0;
    fs::remove(raw);
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call, which both benchmarks make ahead of their timed loop, so making the MP3
// isn't measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AnalyzeAudio(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  for (auto _ : state) {
    auto r = vz::media::analyze_audio_file(f.mp3.string());
    if (!r.ok()) {
      state.SkipWithError(r.error_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_FfmpegEbur128(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  // Starting the ffmpeg process counts towards its time.
  for (auto _ : state) {
    if (run_quietly({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", f.mp3.string(), "-af",
                     "ebur128=peak=true", "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

// Real time is needed because ffmpeg works in a child process, whose CPU time the parent's own
// doesn't include.
BENCHMARK(BM_AnalyzeAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegEbur128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark names are plain strings here, so the compiler won't notice a renamed function.
  return vz::bench::run_ratio(argc, argv, "BM_AnalyzeAudio", "BM_FfmpegEbur128", "analyze_audio/ffmpeg ebur128", "1.2");
}
