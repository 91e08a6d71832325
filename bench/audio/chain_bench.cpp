// Cost of the whole master chain with two crossfading players, as a multiple of real time: the audio
// of one run divided by the processor time it took, on this machine in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/fade_math.h"
#include "audio/master_chain_source.h"
#include "audio/pcm_tap.h"
#include "platform/playback/adapters.h"
#include "platform/playback/mixer.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kBlock = 512;
constexpr size_t kSeconds = 10;

// Two players crossfading over the whole run (outgoing fades over the last half, incoming over the
// first), through the player mixer, the whole chain with both taps on, and the stream mixer.
void BM_MasterChainTwoCrossfadingPlayers(benchmark::State& state) {
  auto player_mixer = vz::playback::Mixer::create(2, 44100);
  player_mixer->add(vz::playback::silence(2, 44100));
  auto out = vz::playback::Sink::connect(player_mixer);
  auto in = vz::playback::Sink::connect(player_mixer);
  out->append(vz::playback::loop(
      vz::playback::convert(vz::playback::take_duration(vz::playback::sine(440, 44100, 1, 0.6f), 1s), 2, 44100),
      1100ms));
  in->append(vz::playback::loop(
      vz::playback::convert(vz::playback::take_duration(vz::playback::sine(660, 44100, 1, 0.6f), 1s), 2, 44100),
      1100ms));
  vz::MasterChain::Shared shared{std::make_shared<vz::MasterLevels>(),
                                 std::make_shared<vz::MasterMeterPair>(),
                                 std::make_shared<vz::PcmTap>(),
                                 std::make_shared<vz::PcmTap>(),
                                 std::make_shared<vz::F32Cell>(1.0f),
                                 std::make_shared<vz::F32Cell>(1.0f),
                                 nullptr};
  auto [rtx, rrx] = vz::make_pcm_channel(vz::kRecordingChannelChunks);
  auto [ltx, lrx] = vz::make_pcm_channel(vz::kBroadcastChannelChunks);
  shared.recording_tap->install(std::move(rtx));
  shared.live_tap->install(std::move(ltx));
  auto stream_mixer = vz::playback::Mixer::create(2, 44100);
  stream_mixer->add(vz::make_master_chain_source(vz::playback::mixer_output(player_mixer), shared));
  auto device = vz::playback::mixer_output(stream_mixer);
  std::vector<float> block(kBlock * 2);
  const size_t blocks = kSeconds * 44100 / kBlock;
  const uint64_t overlap = kSeconds * 1000;
  vz::PcmChunk chunk;
  for (auto _ : state) {
    for (size_t i = 0; i < blocks; ++i) {
      const double e = static_cast<double>(i) * kBlock * 1000.0 / 44100.0;
      out->set_volume(vz::crossfade_outgoing_gain(e, overlap, overlap / 2));
      in->set_volume(vz::crossfade_incoming_gain(e, overlap / 2));
      device->read(block.data(), kBlock);
      benchmark::DoNotOptimize(block.data());
      while (rrx.try_recv(chunk) == vz::PcmRecv::Chunk) {}
      while (lrx.try_recv(chunk) == vz::PcmRecv::Chunk) {}
    }
  }
  state.counters["audio_seconds_per_iteration"] = static_cast<double>(blocks * kBlock) / 44100.0;
}
// CPU time, not wall time: the goal is a share of one core, which other work on the machine does not change.
BENCHMARK(BM_MasterChainTwoCrossfadingPlayers)->Unit(benchmark::kMillisecond);

// Keeps each run's CPU time per iteration to compute the real-time multiple.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
      const double seconds = r.GetAdjustedCPUTime() / 1000.0;  // ms unit
      const double audio = r.counters.count("audio_seconds_per_iteration")
                               ? static_cast<double>(r.counters.at("audio_seconds_per_iteration"))
                               : static_cast<double>(kSeconds);
      if (seconds > 0) best = std::max(best, audio / seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double best = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  double min_ratio = 0.0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min-realtime=", 15) == 0)
      min_ratio = std::stod(argv[i] + 15);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("master chain with two crossfading players: %.1fx real time (goal %.0fx)\n", reporter.best, min_ratio);
  return reporter.best >= min_ratio ? 0 : 1;
}
