// The real cost of the studio's engine on a real sound server (a private PulseAudio daemon with a null
// sink), as shares of one processor core, each beside its reference in the same run:
//  - two crossfading players: the studio (commands through the dispatcher) plays an MP3 at 320 kbit/s and
//    crossfades it into a FLAC over the whole run; every thread of the process counts (render, decoders,
//    ramps). Reference: ffmpeg mixing the same two files in real time to the same sink.
//  - the idle bus: the bus open (a track started and faded out at once, which keeps the bus), nothing
//    playing, beside ffmpeg playing a stream of silence to the same sink (its process, and the sound
//    server's cost for each), and beside a bare output stream of the device layer on the same sink with
//    the studio's device buffer and nothing to play (the bus closed): what any stream at that buffer
//    costs the process, the floor under the idle bus.
// Rounds are interleaved; the figures are medians with their spread.
//   --seconds=S --rounds=N   length of each run and rounds
//   --max-percent=X          fails when the players' median is above X (the suite keeps it loose)
//   --only=idle|bare|players runs only that figure (to look at it with a profiler); no verdict
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/engine_studio.h"
#include "../support/figures.h"
#include "audio/engine.h"
#include "ipc/dispatcher.h"
#include "platform/audio_io/null_backend.h"
#include "platform/playback/output.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/wav.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Processor seconds (user and system) of a process or thread (its stat file) so far.
double cpu_seconds_of_path(const std::string& stat) {
  std::ifstream f(stat);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return NAN;
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string w; rest >> w;) fields.push_back(w);
  if (fields.size() < 13) return NAN;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
double cpu_seconds_of(pid_t pid) { return cpu_seconds_of_path("/proc/" + std::to_string(pid) + "/stat"); }

using Studio = vz::bench::EngineStudio;

struct Share {
  double own = NAN;     // percent of a core: the measured process
  double server = NAN;  // percent of a core: the sound server meanwhile
};

// Processor seconds of each thread of this process.
std::map<std::string, double> thread_seconds() {
  std::map<std::string, double> out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      out[e->d_name] = cpu_seconds_of_path(std::string("/proc/self/task/") + e->d_name + "/stat");
    }
    closedir(d);
  }
  return out;
}

// The shares over `seconds` after a settling time; `own` reads the measured process's processor seconds.
template <class Own>
Share measure(pid_t server, double seconds, Own own) {
  std::this_thread::sleep_for(500ms);  // decoders fill their rings, the server settles its latency
  const double c0 = own(), s0 = cpu_seconds_of(server);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return {100.0 * (own() - c0) / wall, 100.0 * (cpu_seconds_of(server) - s0) / wall};
}

Share players(Studio& studio, pid_t server, const std::string& mp3, const std::string& flac, double seconds) {
  const uint64_t overlap = static_cast<uint64_t>((seconds + 2) * 1000);
  if (!studio.call("audio_play", {{"path", mp3}})) return {};
  if (!studio.call("audio_crossfade",
                   {{"nextPath", flac}, {"overlapMs", overlap}, {"fadeOutMs", overlap}, {"fadeInMs", overlap / 2}}))
    return {};
  const Share s = measure(server, seconds, process_cpu_seconds);
  studio.call("audio_fade_stop", {{"durationMs", 0}});
  return s;
}

// The bus open and pulled, nothing playing.
Share idle_bus(Studio& studio, pid_t server, const std::string& mp3, double seconds) {
  if (!studio.call("audio_play", {{"path", mp3}})) return {};
  if (!studio.call("audio_fade_stop", {{"durationMs", 0}})) return {};
  return measure(server, seconds, process_cpu_seconds);
}

// The bus closed and a bare output stream open on the default device (the sink), its mixer empty.
Share bare_stream(Studio& studio, pid_t server, double seconds) {
  if (!studio.call("audio_stop", vz::Json::object())) return {};
  try {
    const auto output = vz::playback::PlaybackOutput::open(std::nullopt);
    return measure(server, seconds, process_cpu_seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare stream: %s\n", e.what());
    return {};
  }
}

// ffmpeg playing in real time to the sink.
Share ffmpeg(const vz::test::PulseServer& server, std::vector<std::string> inputs, double seconds) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  for (const char* a : {"-f", "pulse", "-device", "Studio_Out", "reference"}) argv.push_back(a);
  const pid_t pid = vz::test::spawn(argv, nullptr, server.client_env());
  if (pid < 0) return {};
  const Share s = measure(server.pid(), seconds, [pid] { return cpu_seconds_of(pid); });
  vz::test::terminate(pid, 1s);
  return s;
}

void print(const char* what, const std::vector<Share>& v, double Share::*field, const char* unit = "%") {
  std::vector<double> x;
  for (const Share& s : v) x.push_back(s.*field);
  const vz::bench::Spread p = vz::bench::spread_of(x);
  std::printf("%s %.2f%s (spread %.2f..%.2f)", what, p.median, unit, p.low, p.high);
}

double median_of(const std::vector<Share>& v, double Share::*field) {
  std::vector<double> x;
  for (const Share& s : v) x.push_back(s.*field);
  return vz::bench::median_of(x);
}

void run_rounds(Studio& studio, const vz::test::PulseServer& server, const std::string& mp3, const std::string& flac,
                int rounds, double seconds, std::vector<Share>& play, std::vector<Share>& idle, std::vector<Share>& mix,
                std::vector<Share>& silence, std::vector<Share>& bare) {
  const std::vector<std::string> two = {"-re", "-i", mp3, "-re", "-i", flac, "-filter_complex", "amix=inputs=2"};
  const std::vector<std::string> quiet = {"-re", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo"};
  for (int r = 0; r < rounds; ++r) {
    // Each round in another order, so that no figure always follows the same one.
    for (int k = 0; k < 5; ++k) {
      switch ((k + r) % 5) {
        case 0:
          play.push_back(players(studio, server.pid(), mp3, flac, seconds));
          break;
        case 1:
          idle.push_back(idle_bus(studio, server.pid(), mp3, seconds));
          break;
        case 2:
          mix.push_back(ffmpeg(server, two, seconds));
          break;
        case 3:
          bare.push_back(bare_stream(studio, server.pid(), seconds));
          break;
        default:
          silence.push_back(ffmpeg(server, quiet, seconds));
          break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double max_percent = 0, seconds = 10;
  int rounds = 5;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    if (std::strncmp(argv[i], "--max-percent=", 14) == 0) max_percent = std::atof(argv[i] + 14);
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(1.0, std::atof(argv[i] + 10));
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  const std::string dir = vz::test::make_temp_dir("vz-bench-chain");
  const double length = seconds + 30;
  vz::bench::make_music(dir + "/a.wav", length, 220);
  vz::bench::make_music(dir + "/b.wav", length, 330);
  const std::string mp3 = dir + "/out.mp3", flac = dir + "/in.flac";
  vz::test::transcode(dir + "/a.wav", mp3, {"-c:a", "libmp3lame", "-b:a", "320k"});
  vz::test::transcode(dir + "/b.wav", flac, {"-c:a", "flac"});

  std::vector<Share> play, idle, mix, silence, bare;
  {
    vz::test::PulseServer server(std::vector<vz::test::NullSinkSpec>{{"Studio_Out", "Studio Out"}});
    Studio studio;
    if (!only.empty()) {
      const auto before = thread_seconds();
      const Share s = only == "idle"   ? idle_bus(studio, server.pid(), mp3, seconds)
                      : only == "bare" ? bare_stream(studio, server.pid(), seconds)
                                       : players(studio, server.pid(), mp3, flac, seconds);
      std::printf("%s: %.2f%% of a core, sound server %.2f%%; by thread (with the settling time):", only.c_str(), s.own,
                  s.server);
      for (const auto& [tid, t] : thread_seconds()) {
        const auto it = before.find(tid);
        const double used = t - (it == before.end() ? 0.0 : it->second);
        if (used > 0) std::printf(" %s %.2f s", tid.c_str(), used);
      }
      std::printf("\n");
      studio.call("audio_stop", vz::Json::object());
    } else {
      run_rounds(studio, server, mp3, flac, rounds, seconds, play, idle, mix, silence, bare);
    }
    studio.call("audio_stop", vz::Json::object());
  }
  vz::test::remove_tree(dir);
  if (!only.empty()) return 0;
  bool measured = true;
  for (auto* v : {&play, &idle, &mix, &silence, &bare})
    for (const Share& s : *v) measured = measured && std::isfinite(s.own) && std::isfinite(s.server);
  const double p = median_of(play, &Share::own), f = median_of(mix, &Share::own), q = median_of(idle, &Share::own);
  std::printf("engine on a real sound server, medians of %d interleaved runs of %.0f s:\n", rounds, seconds);
  print("  two crossfading players (MP3 320k into FLAC), whole process:", play, &Share::own);
  print("; ffmpeg's real-time mix of the two files:", mix, &Share::own);
  std::printf("; %.2fx ffmpeg; goal <= 2%% and <= 1.0x: %s\n", p / f, p <= 2.0 && p / f <= 1.0 ? "met" : "not met");
  print("  idle bus (open, nothing playing), whole process:", idle, &Share::own);
  print("; ffmpeg playing silence to the sink, whole process:", silence, &Share::own);
  std::printf("; %.2fx ffmpeg", q / median_of(silence, &Share::own));
  print("; a bare output stream at the same buffer, whole process:", bare, &Share::own);
  std::printf("; %.2fx the bare stream; goal <= 0.5%%: %s\n", q / median_of(bare, &Share::own),
              q <= 0.5 ? "met" : "not met");
  print("  sound server for the idle bus:", idle, &Share::server);
  print("; for ffmpeg's stream of silence:", silence, &Share::server);
  std::printf("\n");
  if (!measured) {
    std::printf("a run did not play\n");
    return 1;
  }
  return max_percent > 0 && p > max_percent ? 1 : 0;
}
