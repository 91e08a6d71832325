// Cost of the call mix: one second of programme through the whole master chain with 16 callers on the
// air, every processor of every channel on and every caller's N-1 return written, against the same
// chain with no caller, in the same run. The figure is the render thread's processor time per second of
// audio (a share of one core). The callers' rings are filled and their returns drained in the loop, as
// their own threads would do it, outside that time; the share with that work counted too is printed
// beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../support/figures.h"
#include "audio/call_mix_state.h"
#include "audio/master_chain_source.h"
#include "audio/pcm_tap.h"
#include "platform/playback/adapters.h"
#include "platform/playback/mixer.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kBlock = 512;
constexpr size_t kSeconds = 1;

vz::ChannelSettings every_processor() {
  vz::ChannelSettings s;
  s.compressor = s.limiter = s.gate = s.mono = s.eqEnabled = s.autoLevel = true;
  s.eqBassDb = 4;
  s.eqMidDb = -3;
  s.eqTrebleDb = 5;
  s.compressorThresholdDb = -30;
  s.gateThresholdDb = -60;
  s.gain = 0.8f;
  return s;
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_CallMix(benchmark::State& state) {
  const auto callers = static_cast<size_t>(state.range(0));
  auto player_mixer = vz::playback::Mixer::create(2, 44100);
  player_mixer->add(vz::playback::silence(2, 44100));
  auto sink = vz::playback::Sink::connect(player_mixer);
  sink->append(vz::playback::loop(
      vz::playback::convert(vz::playback::take_duration(vz::playback::sine(440, 44100, 1, 0.3f), 1s), 2, 44100),
      1100ms));
  auto call_mix = std::make_shared<vz::CallMixShared>();
  std::vector<vz::CaptureRingPtr> captures, returns;
  const vz::ChannelSettings every = every_processor();
  for (size_t i = 0; i < callers; ++i) {
    captures.push_back(std::make_shared<vz::CaptureRing>(true));
    returns.push_back(std::make_shared<vz::CaptureRing>(true));
    vz::CallerSlot& slot = call_mix->slots[i];
    slot.capture.replace(captures.back());
    slot.ret.replace(returns.back());
    slot.params.publish(every);
    slot.on_air.store(true);
    slot.local_monitor.store(i % 2 == 0);
  }
  if (callers > 0)
    for (vz::ChannelParams* bus : {&call_mix->music, &call_mix->host, &call_mix->master}) bus->publish(every);
  vz::MasterChain::Shared shared{std::make_shared<vz::MasterLevels>(),
                                 std::make_shared<vz::MasterMeterPair>(),
                                 std::make_shared<vz::PcmTap>(),
                                 std::make_shared<vz::PcmTap>(),
                                 std::make_shared<vz::F32Cell>(1.0f),
                                 std::make_shared<vz::F32Cell>(1.0f),
                                 nullptr,
                                 call_mix};
  auto stream_mixer = vz::playback::Mixer::create(2, 44100);
  stream_mixer->add(vz::make_master_chain_source(vz::playback::mixer_output(player_mixer), shared));
  auto device = vz::playback::mixer_output(stream_mixer);
  // Each caller a tone of its own.
  std::vector<std::vector<float>> tones(callers, std::vector<float>(kBlock * 2));
  for (size_t i = 0; i < callers; ++i)
    for (size_t f = 0; f < kBlock; ++f)
      tones[i][2 * f] = tones[i][2 * f + 1] =
          0.3f * std::sin(static_cast<float>(f) * (0.03f + 0.011f * static_cast<float>(i)));
  std::vector<float> block(kBlock * 2);
  const size_t blocks = kSeconds * 44100 / kBlock;
  for (auto _ : state) {
    double render = 0.0;
    for (size_t b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < callers; ++i)
        for (size_t f = 0; f < kBlock; ++f) captures[i]->push(tones[i][2 * f], tones[i][2 * f + 1]);
      const double start = thread_seconds();
      device->read(block.data(), kBlock);
      render += thread_seconds() - start;
      benchmark::DoNotOptimize(block.data());
      float l = 0.0f, r = 0.0f;
      for (auto& ret : returns)
        while (ret->pop(l, r)) {}
      benchmark::DoNotOptimize(l);
    }
    state.SetIterationTime(render);
  }
  state.counters["audio_seconds_per_iteration"] = static_cast<double>(blocks * kBlock) / 44100.0;
}
// Processor time, not wall time: the goal is a share of one core, which other work on the machine does
// not change. The render thread's time is the benchmark's manual time; its CPU time counts the rings too.
BENCHMARK(BM_CallMix)->Arg(0)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps every repetition's share of a core of each caller count: the render thread's, and with the
// rings' filling and draining; the figures are their medians.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
      const double audio = static_cast<double>(r.counters.at("audio_seconds_per_iteration"));
      const std::string name = r.benchmark_name();
      const int callers = std::stoi(name.substr(name.find('/') + 1));
      share[callers].push_back(r.GetAdjustedRealTime() / 1000.0 / audio);  // ms unit
      with_rings[callers].push_back(r.GetAdjustedCPUTime() / 1000.0 / audio);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<int, std::vector<double>> share, with_rings;
};

}  // namespace

int main(int argc, char** argv) {
  // The suite's loose bound: the 16 callers' chain against the chain without callers in the same run,
  // which the machine's other work changes far less than either figure alone.
  double max_ratio = 1e9;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-ratio=", 12) == 0)
      max_ratio = std::stod(argv[i] + 12);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!reporter.share.count(0) || !reporter.share.count(16)) return 1;
  const vz::bench::Spread spread = vz::bench::spread_of(reporter.share[16]);
  const double none = vz::bench::median_of(reporter.share[0]), sixteen = spread.median;
  // The goal: at most 2 % of one core for the 16 callers' second of programme, 50 times real time.
  constexpr double kGoalShare = 0.02;
  std::printf(
      "call mix, one second of programme, medians of %zu repetitions: 16 callers with every processor on %.2f%% of "
      "one core (spread %.2f..%.2f%%, %.0fx real time); "
      "no caller %.2f%% (%.0fx); 16 callers cost %.1fx the chain without callers; goal at most %.0f%% (%.0fx): %s; "
      "with the stand-in capture and return threads' ring work %.2f%%\n",
      reporter.share[16].size(), 100 * sixteen, 100 * spread.low, 100 * spread.high, 1 / sixteen, 100 * none, 1 / none,
      sixteen / none, 100 * kGoalShare, 1 / kGoalShare, sixteen <= kGoalShare ? "met" : "not met",
      100 * vz::bench::median_of(reporter.with_rings[16]));
  return sixteen / none <= max_ratio ? 0 : 1;
}
