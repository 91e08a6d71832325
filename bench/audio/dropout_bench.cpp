// Dropouts on the studio's output device: the studio plays crossfades and jingles through the real sound
// server (a private PulseAudio daemon with a null sink "Studio_Out") while the sink's monitor is recorded;
// every 10-ms block of the recording without sound is a dropout, and consecutive ones are one dropout of
// their total length. The run is made twice: on the machine as it is, and with six busy loops at normal
// priority beside it. Prints both with the goal: no dropout longer than 10 ms with the load.
//   --seconds=S   length of each run (300 for the goal; the suite makes a short one)
//   --loops=N     busy loops of the loaded run (6)
//   --max-share=P fails when the loaded run is silent for more than P % of its time (the suite's loose
//                 bound; 0: never)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/engine_studio.h"
#include "audio/engine.h"
#include "audio/pcm_tap.h"
#include "ipc/dispatcher.h"
#include "platform/audio_io/null_backend.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/wav.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr unsigned kRate = 44100;
constexpr size_t kBlockFrames = kRate / 100;  // 10 ms

// The engine with the programme (the LIVE tap) recorded.
class Studio : public vz::bench::EngineStudio {
 public:
  ~Studio() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
  }
  // The programme as it goes on the air (the LIVE tap), recorded from now on.
  void record_programme() {
    auto [tx, rx] = vz::make_pcm_channel(vz::kBroadcastChannelChunks);
    engine().lock()->live_tap().tap()->install(std::move(tx));
    reader_ = std::thread([this, rx = std::move(rx)]() mutable {
      vz::PcmChunk c;
      while (!quit_)
        if (rx.recv(c, std::chrono::milliseconds(5)) == vz::PcmRecv::Chunk)
          for (size_t i = 0; i < c.size(); ++i) programme_.push_back(static_cast<float>(c.data()[i]) / 32767.0f);
    });
  }
  std::vector<float> programme() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
    return programme_;
  }

 private:
  std::atomic<bool> quit_{false};
  std::thread reader_;
  std::vector<float> programme_;
};

struct Dropouts {
  size_t count = 0, over_10ms = 0;
  double longest_ms = 0, total_ms = 0, seconds = 0;
  bool played = false;
  // Start (seconds from the first sound) and length (ms) of each dropout over 10 ms.
  std::vector<std::pair<double, double>> long_ones;
};

// Silent 10-ms blocks of the recording from the first sound on, as runs.
Dropouts count_dropouts(const std::vector<float>& s) {
  Dropouts d;
  const size_t frames = s.size() / 2;
  size_t start = 0;
  while (start < frames && std::fabs(s[2 * start]) < 1e-4f && std::fabs(s[2 * start + 1]) < 1e-4f) ++start;
  if (start == frames) return d;
  d.played = true;
  size_t run = 0, blocks = 0;
  auto close_run = [&] {
    if (run == 0) return;
    const double ms = 10.0 * static_cast<double>(run);
    ++d.count;
    if (run > 1) {
      ++d.over_10ms;
      d.long_ones.emplace_back(static_cast<double>(blocks - run) / 100.0, ms);
    }
    d.longest_ms = std::max(d.longest_ms, ms);
    d.total_ms += ms;
    run = 0;
  };
  for (size_t b = start; b + kBlockFrames <= frames; b += kBlockFrames, ++blocks) {
    float peak = 0.0f;
    for (size_t i = 2 * b; i < 2 * (b + kBlockFrames); ++i) peak = std::max(peak, std::fabs(s[i]));
    if (peak < 1e-5f)
      ++run;
    else
      close_run();
  }
  close_run();
  d.seconds = static_cast<double>(blocks) / 100.0;
  return d;
}

// Busy loops at normal priority, as child processes.
std::vector<pid_t> start_loops(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}
void stop_loops(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

// The scheduling policies of a process's threads that are not the ordinary one.
std::string realtime_threads(const std::string& process = "self") {
  std::string out;
  const std::string tasks = "/proc/" + process + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(tasks + "/" + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::vector<std::string> fields;
      for (std::string w; rest >> w;) fields.push_back(w);
      // Fields from the state on (field 3): priority is field 40, policy field 41.
      if (fields.size() < 39) continue;
      const int policy = std::stoi(fields[38]);
      if (policy == 0) continue;
      out += std::string(out.empty() ? "" : ", ") + "thread " + e->d_name + ": " +
             (policy == 1   ? "SCHED_FIFO"
              : policy == 2 ? "SCHED_RR"
                            : "policy " + fields[38]) +
             " priority " + fields[37];
    }
    closedir(d);
  }
  return out.empty() ? "every thread at normal priority" : out;
}

// One run: crossfades between the two tracks every 12 s, a jingle every 7 s, the status read four times
// a second as the studio's page does; the monitor of Studio_Out is recorded throughout.
struct Run {
  Dropouts device, programme;
};
Run run_once(const vz::test::PulseServer& server, const std::string& a, const std::string& b, const std::string& jingle,
             double seconds, std::string* scheduling) {
  Studio studio;
  studio.record_programme();
  auto capture = server.capture("Studio_Out", 2, kRate);
  if (!capture->wait_for_frames(kRate / 20, 10s)) return {};
  if (!studio.call("audio_play", {{"path", a}})) return {};
  if (scheduling)
    *scheduling = "studio: " + realtime_threads() + "; sound server: " + realtime_threads(std::to_string(server.pid()));
  const auto t0 = Clock::now();
  auto next_fade = t0 + 12s, next_jingle = t0 + 7s;
  bool on_a = true;
  while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    std::this_thread::sleep_for(250ms);
    studio.call("audio_status", vz::Json::object());
    const auto now = Clock::now();
    if (now >= next_fade) {
      on_a = !on_a;
      studio.call("audio_crossfade",
                  {{"nextPath", on_a ? a : b}, {"overlapMs", 4000}, {"fadeOutMs", 3000}, {"fadeInMs", 2000}});
      next_fade = now + 12s;
    }
    if (now >= next_jingle) {
      studio.call("audio_play_overlay", {{"path", jingle}, {"duckingDb", -6.0}});
      next_jingle = now + 7s;
    }
  }
  const std::vector<float> samples = capture->samples();
  capture->stop();
  studio.call("audio_stop", vz::Json::object());
  // The last block may be cut by the stop; what came before the first sound is the device starting.
  return {count_dropouts(samples), count_dropouts(studio.programme())};
}

void print_run(const char* what, const Dropouts& d) {
  std::printf("  %s: %zu dropouts in %.0f s (%zu over 10 ms, longest %.0f ms, %.0f ms in all)", what, d.count,
              d.seconds, d.over_10ms, d.longest_ms, d.total_ms);
  // Where the long ones fell, so that they can be set beside the crossfades (every 12 s) and jingles (7 s).
  for (size_t i = 0; i < d.long_ones.size() && i < 12; ++i)
    std::printf("%s%.0f ms at %.2f s", i == 0 ? ": " : ", ", d.long_ones[i].second, d.long_ones[i].first);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 300, max_share = 0;
  int loops = 6;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(5.0, std::atof(argv[i] + 10));
    if (std::strncmp(argv[i], "--loops=", 8) == 0) loops = std::max(0, std::atoi(argv[i] + 8));
    if (std::strncmp(argv[i], "--max-share=", 12) == 0) max_share = std::atof(argv[i] + 12);
  }
  const std::string dir = vz::test::make_temp_dir("vz-bench-dropouts");
  vz::bench::make_music(dir + "/a.wav", 40, 220);
  vz::bench::make_music(dir + "/b.wav", 40, 330);
  vz::bench::make_music(dir + "/j.wav", 3, 550);
  const std::string a = dir + "/a.mp3", b = dir + "/b.flac", jingle = dir + "/j.mp3";
  vz::test::transcode(dir + "/a.wav", a, {"-c:a", "libmp3lame", "-b:a", "320k"});
  vz::test::transcode(dir + "/b.wav", b, {"-c:a", "flac"});
  vz::test::transcode(dir + "/j.wav", jingle, {"-c:a", "libmp3lame", "-b:a", "192k"});

  Run quiet, loaded;
  std::string scheduling;
  {
    vz::test::PulseServer server(std::vector<vz::test::NullSinkSpec>{{"Studio_Out", "Studio Out"}});
    quiet = run_once(server, a, b, jingle, seconds, &scheduling);
    const std::vector<pid_t> pids = start_loops(loops);
    loaded = run_once(server, a, b, jingle, seconds, nullptr);
    stop_loops(pids);
  }
  vz::test::remove_tree(dir);
  if (!quiet.device.played || !loaded.device.played) {
    std::printf("studio output dropouts: a run did not play\n");
    return 1;
  }
  std::printf(
      "studio output dropouts (crossfades and jingles on a real sound server, 10-ms silent blocks on the "
      "Studio_Out monitor; %s):\n",
      scheduling.c_str());
  print_run("machine as it is", quiet.device);
  print_run("  its programme (LIVE tap)", quiet.programme);
  char with[64], programme[80];
  std::snprintf(with, sizeof with, "with %d busy loops", loops);
  std::snprintf(programme, sizeof programme, "  its programme (LIVE tap)");
  print_run(with, loaded.device);
  print_run(programme, loaded.programme);
  std::printf("  goal: no dropout over 10 ms in %.0f s with %d busy loops%s: %s\n", seconds, loops,
              seconds < 300 ? " (the goal's run is 300 s)" : "", loaded.device.over_10ms == 0 ? "met" : "not met");
  const double share = 100.0 * loaded.device.total_ms / 1000.0 / std::max(loaded.device.seconds, 1.0);
  return max_share > 0 && share > max_share ? 1 : 0;
}
