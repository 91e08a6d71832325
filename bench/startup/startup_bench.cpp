// Start of the real program to the first paint of its page, and the round trip of a trivial command from
// the page, under Xvfb with openbox. Each is compared with a reference measured in the same run: for the
// first paint, a minimal WebKitGTK window that loads a blank page under the same X server (started in
// turn with the studio, medians; goal: at most 1.3 times its time); for the command, the shell's own
// trivial operation ("plugin:app|version", which skips the command dispatcher). Beside them, the idle
// memory of each process tree (proportional set size, process by process) 5 s after the studio is drawn.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/figures.h"
#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::test::Child;
using vz::test::ControlClient;
using vz::test::Profile;
using vz::test::XServer;

XServer& x_server() {
  static XServer* x = new XServer();
  return *x;
}

struct PaintRound {
  double studio_s, blank_s;
};
std::vector<PaintRound>& paint_rounds() {
  static std::vector<PaintRound> rounds;
  return rounds;
}

bool first_paint(ControlClient& control, const std::filesystem::path& socket);
const char* kStudioDrawn = "return document.querySelector('.app-header') !== null;";

// The process `root` and its descendants, each with its name and proportional set size in KiB.
std::vector<std::pair<std::string, long>> tree_pss(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid <= 0) continue;
      std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      name[pid] = text.substr(open + 1, close - open - 1);
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::vector<std::pair<std::string, long>> out;
  for (const auto& [pid, ppid] : parent) {
    bool inside = false;
    for (pid_t p = pid; p > 1 && !inside; p = parent.count(p) ? parent[p] : 0) inside = p == root;
    if (!inside) continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("Pss:", 0) == 0) out.push_back({name[pid], std::atol(line.c_str() + 4)});
  }
  return out;
}

struct TreeMemory {
  long total_kib = 0;
  std::string processes;  // "name 123 MiB, …"
};
TreeMemory describe(const std::vector<std::pair<std::string, long>>& tree) {
  TreeMemory m;
  for (const auto& [name, kib] : tree) {
    m.total_kib += kib;
    m.processes += (m.processes.empty() ? "" : ", ") + name + " " + std::to_string(kib / 1024) + " MiB";
  }
  return m;
}

// Idle memory 5 s after the studio (not its start-up frame) is drawn: the studio's tree and the blank
// window's.
std::pair<TreeMemory, TreeMemory> idle_memory() {
  Profile a, b;
  const auto socket = a.root / "memory.sock";
  Child studio = vz::test::spawn({vz::test::program_path()}, a.env(x_server().display(), socket));
  ControlClient control;
  // The studio itself, not its frame while it starts.
  const bool painted = first_paint(control, socket) && vz::test::wait_until(
                                                           [&] {
                                                             try {
                                                               return control.eval("main", kStudioDrawn) == true;
                                                             } catch (...) {
                                                               return false;
                                                             }
                                                           },
                                                           60s);
  const auto out = b.root / "blank.out";
  Child blank =
      vz::test::spawn({VZ_BLANK_WINDOW_PATH, "--stay"}, b.env(x_server().display(), b.root / "none.sock"), out);
  const bool blank_painted = vz::test::wait_until(
      [&] {
        std::ifstream f(out);
        std::string word;
        return static_cast<bool>(f >> word) && word == "painted";
      },
      60s);
  std::this_thread::sleep_for(5s);
  std::pair<TreeMemory, TreeMemory> m;
  if (painted) m.first = describe(tree_pss(studio.pid));
  if (blank_painted) m.second = describe(tree_pss(blank.pid));
  studio.stop();
  blank.stop();
  return m;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const char* kFirstPaint = R"(
  if (document.readyState !== 'complete') return false;
  const root = document.getElementById('root');
  if (!root || root.childElementCount === 0) return false;
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;)";

// Connects to the program's control socket and waits until the main window's page has painted.
bool first_paint(ControlClient& control, const std::filesystem::path& socket) {
  return control.connect(socket, 30s) && vz::test::wait_until(
                                             [&] {
                                               try {
                                                 return control.eval("main", kFirstPaint) == true;
                                               } catch (...) {
                                                 return false;
                                               }
                                             },
                                             60s);
}

// One start of the minimal WebKitGTK window to its first paint (it ends itself right after), in seconds.
double blank_window_paint_s() {
  Profile profile;
  const auto t0 = Clock::now();
  Child c = vz::test::spawn({VZ_BLANK_WINDOW_PATH}, profile.env(x_server().display(), profile.root / "none.sock"));
  auto code = c.wait_exit(60s);
  const double s = seconds_since(t0);
  return code && *code == 0 ? s : NAN;
}

// One start of the studio to the first paint of its main page, in seconds.
double studio_paint_s() {
  Profile profile;
  const auto socket = profile.root / "bench.sock";
  const auto t0 = Clock::now();
  Child c = vz::test::spawn({vz::test::program_path()}, profile.env(x_server().display(), socket));
  ControlClient control;
  const bool painted = first_paint(control, socket);
  const double s = seconds_since(t0);
  c.stop();
  return painted ? s : NAN;
}

// The two starts in turn, the order alternating, so that both meet the same load of the machine.
void BM_StartToFirstPaint(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    double studio = 0, blank = 0;
    if (round++ % 2 == 0) {
      studio = studio_paint_s();
      blank = blank_window_paint_s();
    } else {
      blank = blank_window_paint_s();
      studio = studio_paint_s();
    }
    if (!std::isfinite(studio)) state.SkipWithError("no first paint");
    if (!std::isfinite(blank)) state.SkipWithError("the blank window did not paint");
    state.SetIterationTime(studio);
    paint_rounds().push_back({studio, blank});
  }
}

struct RunningStudio {
  Profile profile;
  Child child;
  ControlClient control;
  bool ready = false;
  RunningStudio() {
    const auto socket = profile.root / "rtt.sock";
    child = vz::test::spawn({vz::test::program_path()}, profile.env(x_server().display(), socket));
    ready = first_paint(control, socket);
  }
  ~RunningStudio() { child.stop(); }
};

RunningStudio& studio() {
  static RunningStudio* s = new RunningStudio();
  return *s;
}

// Milliseconds per round, measured inside the page over 50 rounds.
double page_round_ms(const std::string& step) {
  const std::string body = "const t0 = performance.now(); for (let i = 0; i < 50; i++) { " + step +
                           " } return (performance.now() - t0) / 50;";
  try {
    return studio().control.eval("main", body).get<double>();
  } catch (const std::exception&) {
    return NAN;  // reported as a failed ratio; the X server is still stopped at the end
  }
}

void BM_CommandRoundTrip(benchmark::State& state) {
  if (!studio().ready) return state.SkipWithError("the studio did not start");
  for (auto _ : state)
    state.SetIterationTime(
        page_round_ms(
            "await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'desktop_runtime_info', args: {}});") /
        1000.0);
}

void BM_ShellOperationRoundTrip(benchmark::State& state) {
  if (!studio().ready) return state.SkipWithError("the studio did not start");
  for (auto _ : state)
    state.SetIterationTime(
        page_round_ms("await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'plugin:app|version', args: {}});") /
        1000.0);
}

BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellOperationRoundTrip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

using vz::bench::median_of;

// Collects the medians of the repetitions (or the single runs) by benchmark name.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) { return median_of(times[name]); }
};

}  // namespace

int main(int argc, char** argv) {
  double max_paint_ratio = 0, max_command_ratio = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-paint-ratio=", 18) == 0)
      max_paint_ratio = std::atof(argv[i] + 18);
    else if (std::strncmp(argv[i], "--max-command-ratio=", 20) == 0)
      max_command_ratio = std::atof(argv[i] + 20);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (!x_server().ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Adjusted times are in each benchmark's unit: microseconds for the rounds.
  std::vector<double> studio_ms, blank_ms, ratios;
  for (const auto& r : paint_rounds()) {
    if (!std::isfinite(r.studio_s) || !std::isfinite(r.blank_s)) continue;
    studio_ms.push_back(r.studio_s * 1000);
    blank_ms.push_back(r.blank_s * 1000);
    ratios.push_back(r.studio_s / r.blank_s);
  }
  const double paint_ratio = median_of(ratios);
  const double command_us = reporter.median("BM_CommandRoundTrip");
  const double turn_us = reporter.median("BM_ShellOperationRoundTrip");
  const double command_ratio = command_us / turn_us;
  const double lo = ratios.empty() ? NAN : *std::min_element(ratios.begin(), ratios.end());
  const double hi = ratios.empty() ? NAN : *std::max_element(ratios.begin(), ratios.end());
  std::printf(
      "start to first paint: ratio %.2f (spread %.2f..%.2f over %zu interleaved rounds; studio %.1f ms, blank "
      "WebKitGTK window %.1f ms, medians; goal <= 1.3)\n",
      paint_ratio, lo, hi, ratios.size(), median_of(studio_ms), median_of(blank_ms));
  std::printf("command round trip: ratio %.2f (command %.1f us, shell operation %.1f us, medians)\n", command_ratio,
              command_us, turn_us);
  const auto [studio_memory, blank_memory] = idle_memory();
  std::printf(
      "idle memory 5 s after the studio is drawn (PSS of the process tree): studio %ld MiB (%s); blank WebKitGTK "
      "window %ld MiB (%s); ratio %.2f\n",
      studio_memory.total_kib / 1024, studio_memory.processes.c_str(), blank_memory.total_kib / 1024,
      blank_memory.processes.c_str(),
      blank_memory.total_kib > 0 ? static_cast<double>(studio_memory.total_kib) / blank_memory.total_kib : NAN);
  bool ok = std::isfinite(paint_ratio) && std::isfinite(command_ratio) && paint_ratio > 0 && command_ratio > 0;
  if (ok && max_paint_ratio > 0 && paint_ratio > max_paint_ratio) ok = false;
  if (ok && max_command_ratio > 0 && command_ratio > max_command_ratio) ok = false;
  std::printf("%s\n", ok ? "RATIOS OK" : "RATIOS OUT OF BOUNDS");
  studio().child.stop();
  delete &x_server();
  return ok ? 0 : 1;
}
