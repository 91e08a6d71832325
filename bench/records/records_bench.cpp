// The record kit against plain nlohmann::json on the same texts, measured in the same run.
//
// Each pair handles one command's traffic: the argument text is parsed (as the window shell does) and read
// into the command's typed arguments, and the command's status record is written as JSON. The reference
// parses the same argument text and dumps the same status as an nlohmann value. Prints each ratio
// kit / reference of the medians of the runs (interleaved when the command line asks for it); with
// --max-ratio=X the exit status says whether every ratio stayed within it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/run_times.h"
#include "records/mixer_records.h"
#include "records/playout_records.h"

namespace {

using vz::Json;

// audio_play's arguments and the AudioStatus it answers.
const std::string kPlayArgs =
    R"({"path":"D:/Музыка/Эфир/2024/Track - Artist (Radio Edit).mp3","cueInMs":1250,"cueOutMs":214800})";

vz::AudioStatus playing_status() {
  vz::AudioStatus s;
  s.state = "playing";
  s.currentPath = "D:/Музыка/Эфир/2024/Track - Artist (Radio Edit).mp3";
  s.positionMs = 73412;
  s.durationMs = 213550;
  s.volume = 0.85f;
  s.musicDuckingGain = 0.316227766f;
  s.masterLeftLevel = 0.7345f;
  s.masterRightLevel = 0.6912f;
  s.masterBusReady = true;
  s.recording = true;
  s.recordingPath = "C:/Users/host/Documents/Velvicast Zodudu/Recordings/air-2024-05-01.wav";
  s.recordingDurationMs = 3600123;
  s.outputDevice = "Speakers (High Definition Audio)";
  s.overlaying = true;
  s.overlayPath = "D:/Jingles/id.wav";
  s.activeOverlayIds = {"cart-3"};
  return s;
}

// audio_set_file_gains with a library's worth of corrections, and the mixer status.
std::string gains_args() {
  Json values = Json::array();
  for (int i = 0; i < 200; ++i) {
    if (i % 3 == 0)
      values.push_back(
          Json::array({"D:/Music/track" + std::to_string(i) + ".flac", 0.7 + i * 0.001, 40000000 + i, nullptr}));
    else
      values.push_back({{"path", "D:/Music/track" + std::to_string(i) + ".mp3"},
                        {"gain", 1.1 - i * 0.001},
                        {"fileSize", 8000000 + i},
                        {"modifiedMs", 1700000000000ull + static_cast<uint64_t>(i)}});
  }
  return Json{{"values", values}}.dump();
}

vz::MixerStatus busy_mixer() {
  vz::MixerStatus m;
  for (uint64_t i = 0; i < 16; ++i) {
    vz::CallerStatus c;
    c.index = i;
    c.leftLevel = 0.1f * static_cast<float>(i % 7);
    c.rightLevel = 0.05f * static_cast<float>(i % 5);
    c.mixedFrames = 44100ull * 60 * i;
    if (i < 3) {
      c.source = vz::CallerSource::device("Line In " + std::to_string(i));
      c.capture = vz::CaptureStatus{vz::CaptureState::Running, std::nullopt, 48000, 2, 0};
      c.config.onAir = true;
    }
    m.channels.push_back(c);
  }
  m.musicLeftLevel = 0.5f;
  m.hostLeftLevel = 0.25f;
  return m;
}

const std::string kGainsArgs = gains_args();
const vz::AudioStatus kStatus = playing_status();
const vz::MixerStatus kMixer = busy_mixer();
const Json kStatusJson = Json::parse(vz::to_json(kStatus));
const Json kMixerJson = Json::parse(vz::to_json(kMixer));

void BM_KitPlay(benchmark::State& state) {
  for (auto _ : state) {
    Json args = Json::parse(kPlayArgs);
    auto path = vz::read_value<std::string>(args.at("path"));
    auto cue_in = vz::read_value<uint64_t>(args.at("cueInMs"));
    auto cue_out = vz::read_value<std::optional<uint64_t>>(args.at("cueOutMs"));
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(cue_in);
    benchmark::DoNotOptimize(cue_out);
    std::string out = vz::serialize_audio_status(kStatus);
    benchmark::DoNotOptimize(out);
  }
}

void BM_PlainPlay(benchmark::State& state) {
  for (auto _ : state) {
    Json args = Json::parse(kPlayArgs);
    benchmark::DoNotOptimize(args);
    std::string out = kStatusJson.dump();
    benchmark::DoNotOptimize(out);
  }
}

void BM_KitGains(benchmark::State& state) {
  for (auto _ : state) {
    Json args = Json::parse(kGainsArgs);
    auto gains = vz::file_gains_from_value(args.at("values"));
    benchmark::DoNotOptimize(gains);
    std::string out = vz::serialize_mixer_status(kMixer);
    benchmark::DoNotOptimize(out);
  }
}

void BM_PlainGains(benchmark::State& state) {
  for (auto _ : state) {
    Json args = Json::parse(kGainsArgs);
    benchmark::DoNotOptimize(args);
    std::string out = kMixerJson.dump();
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_KitPlay);
BENCHMARK(BM_PlainPlay);
BENCHMARK(BM_KitGains);
BENCHMARK(BM_PlainGains);

}  // namespace

int main(int argc, char** argv) {
  double max_ratio = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-ratio=", 12) == 0)
      max_ratio = std::atof(argv[i] + 12);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  vz::bench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool ok = true;
  for (const char* pair : {"Play", "Gains"}) {
    const std::string kit = std::string("BM_Kit") + pair, plain = std::string("BM_Plain") + pair;
    if (reporter.times[kit].empty() || reporter.times[plain].empty()) {
      std::printf("%s: ratio unavailable (a benchmark did not run)\n", pair);
      ok = max_ratio == 0;
      continue;
    }
    const double ratio = reporter.median(kit) / reporter.median(plain);
    std::printf("%s: kit / plain nlohmann time ratio: %.3f (medians of %zu runs each; goal <= 2: %s", pair, ratio,
                reporter.times[kit].size(), ratio <= 2 ? "met" : "missed");
    if (max_ratio > 0) std::printf(", fails above %.2f", max_ratio);
    std::printf(")\n");
    if (max_ratio > 0 && ratio > max_ratio) ok = false;
  }
  return ok ? 0 : 1;
}
