// The real cost of two crossfading players, as a share of one processor core: the studio's own engine
// (commands through the dispatcher) plays a decoded MP3 and crossfades it into a decoded FLAC over the
// whole run, on the null audio backend whose clock pulls the device at the pace of real time. Every
// thread of the process is counted (render, decoders, ramps), as CPU seconds over wall seconds. Runs
// of an open but idle bus are interleaved with them as the reference. Prints the medians with their
// spread: "two crossfading players: X% of a core (…; goal <= 2%)".
// --max-percent=X fails the run when the players' median is above X (the suite keeps it loose).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/figures.h"
#include "audio/engine.h"
#include "ipc/dispatcher.h"
#include "platform/audio_io/null_backend.h"
#include "support/process.h"
#include "support/wav.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Music with some movement and noise, so that the decoders have real work.
void make_music(const std::string& wav, double seconds, double base) {
  const unsigned rate = 44100;
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<float> x(frames * 2);
  uint32_t noise = 777;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    x[2 * i] = static_cast<float>(0.2 * std::sin(2 * M_PI * base * t) + 0.1 * std::sin(2 * M_PI * 3 * base * t) + n);
    x[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * 1.25 * base * t + std::sin(t)) + n);
  }
  vz::test::write_wav(wav, x, 2, rate);
}

class Studio {
 public:
  Studio() {
    vz::audio_io::use_null_backend(true);
    vz::audio_io::clear_null_devices();
    out_ = vz::audio_io::NullOutputDevice::add("Studio Out", {}, true);
    app_.states.emplace<vz::AudioEngine>();
  }
  ~Studio() {
    out_->run_clock(0);
    app_.states.get<vz::AudioEngine>().lock()->stop();
    vz::audio_io::clear_null_devices();
  }
  bool call(const std::string& name, vz::Json args) {
    bool ok = false;
    vz::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app_;
    c.respond = [&](vz::Reply r) {
      ok = r.ok;
      if (!r.ok) std::fprintf(stderr, "%s: %s\n", name.c_str(), r.text.c_str());
    };
    vz::dispatch_command(std::move(c));
    return ok;
  }
  vz::audio_io::NullOutputDevice& device() { return *out_; }

 private:
  vz::AppContext app_;
  std::shared_ptr<vz::audio_io::NullOutputDevice> out_;
};

// Percent of one core spent by the whole process over `seconds` of real-time playing.
double measure(Studio& studio, double seconds) {
  studio.device().run_clock(1.0);
  std::this_thread::sleep_for(300ms);  // the decoders fill their rings first
  const double cpu0 = process_cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = process_cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  studio.device().run_clock(0);
  return 100.0 * cpu / wall;
}

double players_percent(Studio& studio, const std::string& mp3, const std::string& flac, double seconds) {
  const uint64_t overlap = static_cast<uint64_t>((seconds + 2) * 1000);
  if (!studio.call("audio_play", {{"path", mp3}})) return NAN;
  if (!studio.call("audio_crossfade",
                   {{"nextPath", flac}, {"overlapMs", overlap}, {"fadeOutMs", overlap}, {"fadeInMs", overlap / 2}}))
    return NAN;
  const double p = measure(studio, seconds);
  studio.call("audio_stop", vz::Json::object());
  return p;
}

// The bus open and pulled, nothing playing: a file is started and stopped first.
double idle_percent(Studio& studio, const std::string& mp3, double seconds) {
  if (!studio.call("audio_play", {{"path", mp3}})) return NAN;
  studio.call("audio_stop", vz::Json::object());
  return measure(studio, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  double max_percent = 0, seconds = 10;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-percent=", 14) == 0) max_percent = std::atof(argv[i] + 14);
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(1.0, std::atof(argv[i] + 10));
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  const std::string dir = vz::test::make_temp_dir("vz-bench-chain");
  const double length = seconds + 30;
  make_music(dir + "/a.wav", length, 220);
  make_music(dir + "/b.wav", length, 330);
  const std::string mp3 = dir + "/out.mp3", flac = dir + "/in.flac";
  vz::test::transcode(dir + "/a.wav", mp3, {"-c:a", "libmp3lame", "-b:a", "192k"});
  vz::test::transcode(dir + "/b.wav", flac, {"-c:a", "flac"});

  std::vector<double> players, idle;
  {
    Studio studio;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        players.push_back(players_percent(studio, mp3, flac, seconds));
        idle.push_back(idle_percent(studio, mp3, seconds));
      } else {
        idle.push_back(idle_percent(studio, mp3, seconds));
        players.push_back(players_percent(studio, mp3, flac, seconds));
      }
    }
  }
  vz::test::remove_tree(dir);
  const bool measured = std::all_of(players.begin(), players.end(), [](double p) { return std::isfinite(p); }) &&
                        std::all_of(idle.begin(), idle.end(), [](double p) { return std::isfinite(p); });
  const vz::bench::Spread p = vz::bench::spread_of(players), q = vz::bench::spread_of(idle);
  std::printf(
      "two crossfading players (MP3 into FLAC, real chain, null backend at real time): %.2f%% of a core (spread "
      "%.2f..%.2f%%, median of %d interleaved runs of %.0f s; idle bus %.2f%%, spread %.2f..%.2f%%; goal <= 2%%)\n",
      p.median, p.low, p.high, rounds, seconds, q.median, q.low, q.high);
  if (!measured) {
    std::printf("a run did not play\n");
    return 1;
  }
  return max_percent > 0 && p.median > max_percent ? 1 : 0;
}
