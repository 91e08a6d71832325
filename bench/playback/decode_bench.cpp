// Decoding a 192 kbps MP3 through the playback layer (decoder thread, ring, render-side reads) against
// `ffmpeg -i file -f null -` on the same file, measured in the same run. Prints
// "decode speed ratio: R" with R = ffmpeg time / playback layer time (goal: at least 0.8).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/playback/decoder.h"
#include "support/process.h"
#include "support/wav.h"

namespace pb = vz::playback;

namespace {

std::string g_dir, g_mp3;

void make_fixture() {
  g_dir = vz::test::make_temp_dir("vz-bench-decode");
  // Three minutes of a chord with some movement, so the encoder has real work to describe.
  const unsigned rate = 44100;
  const size_t frames = rate * 180;
  std::vector<float> x(frames * 2);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    double l = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 331 * t + std::sin(t)) + n;
    double r = 0.2 * std::sin(2 * M_PI * 277 * t) + 0.15 * std::sin(2 * M_PI * 440 * t * (1 + 0.001 * std::sin(t))) + n;
    x[2 * i] = static_cast<float>(l);
    x[2 * i + 1] = static_cast<float>(r);
  }
  vz::test::write_wav(g_dir + "/src.wav", x, 2, rate);
  g_mp3 = g_dir + "/music.mp3";
  vz::test::transcode(g_dir + "/src.wav", g_mp3, {"-c:a", "libmp3lame", "-b:a", "192k"});
}

void BM_PlaybackLayer(benchmark::State& state) {
  std::vector<float> block(1024 * 2);
  size_t frames = 0;
  for (auto _ : state) {
    auto src = pb::decoding_source(pb::Decoder::open(g_mp3));
    frames = 0;
    for (;;) {
      size_t n = src->read(block.data(), 1024);
      frames += n;
      if (n < 1024) {
        if (src->exhausted()) break;
        if (n == 0) std::this_thread::yield();
      }
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_FfmpegNull(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vz::test::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", g_mp3, "-f", "null", "-"},
                           std::chrono::seconds(120));
    if (r.exit_code != 0) state.SkipWithError(("ffmpeg failed: " + r.output).c_str());
  }
}

BENCHMARK(BM_PlaybackLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the best (smallest) real time per benchmark across repetitions.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.run_name.function_name;
      double t = r.GetAdjustedRealTime();
      auto it = best.find(name);
      if (it == best.end() || t < it->second) best[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
  double min_ratio = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min_ratio=", 12) == 0)
      min_ratio = std::atof(argv[i] + 12);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  make_fixture();
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  vz::test::remove_tree(g_dir);
  auto layer = rep.best.find("BM_PlaybackLayer"), ff = rep.best.find("BM_FfmpegNull");
  if (layer == rep.best.end() || ff == rep.best.end() || layer->second <= 0) {
    std::printf("decode speed ratio: unavailable\n");
    return 1;
  }
  const double ratio = ff->second / layer->second;
  std::printf("decode speed ratio: %.3f (ffmpeg %.1f ms, playback layer %.1f ms; goal >= 0.8)\n", ratio, ff->second,
              layer->second);
  return ratio >= min_ratio ? 0 : 1;
}
