// Start of the real program to the first paint of its page, and the round trip of a trivial command from
// the page, under Xvfb with openbox. Each is reported as a median over runs, with a reference measured in
// the same run: a bare start and exit of the same program (the update-helper path) for the first paint,
// the shell's own trivial operation ("plugin:app|version", which skips the command dispatcher) for the command.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

void BM_ProcessStartAndExit(benchmark::State& state) {
  Profile profile;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Child c = vz::test::spawn({vz::test::program_path(), "--studio-apply-portable-update"},
                              profile.env(x_server().display(), profile.root / "none.sock"));
    auto code = c.wait_exit(30s);
    state.SetIterationTime(seconds_since(t0));
    if (!code || *code != 0) state.SkipWithError("the program did not end with 0");
  }
}

void BM_StartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    Profile profile;
    const auto socket = profile.root / "bench.sock";
    const auto t0 = Clock::now();
    Child c = vz::test::spawn({vz::test::program_path()}, profile.env(x_server().display(), socket));
    ControlClient control;
    bool painted = first_paint(control, socket);
    state.SetIterationTime(seconds_since(t0));
    c.stop();
    if (!painted) state.SkipWithError("no first paint");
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

BENCHMARK(BM_ProcessStartAndExit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellOperationRoundTrip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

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
  double median(const std::string& name) {
    auto v = times[name];
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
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
  // Adjusted times are in each benchmark's unit: milliseconds for the starts, microseconds for the rounds.
  const double start_ms = reporter.median("BM_ProcessStartAndExit");
  const double paint_ms = reporter.median("BM_StartToFirstPaint");
  const double command_us = reporter.median("BM_CommandRoundTrip");
  const double turn_us = reporter.median("BM_ShellOperationRoundTrip");
  const double paint_ratio = paint_ms / start_ms;
  const double command_ratio = command_us / turn_us;
  std::printf("median start to first paint: %.1f ms; bare start and exit: %.1f ms; ratio %.2f\n", paint_ms, start_ms,
              paint_ratio);
  std::printf("median command round trip: %.1f us; shell operation round trip: %.1f us; ratio %.2f\n", command_us,
              turn_us, command_ratio);
  bool ok = std::isfinite(paint_ratio) && std::isfinite(command_ratio) && paint_ratio > 0 && command_ratio > 0;
  if (ok && max_paint_ratio > 0 && paint_ratio > max_paint_ratio) ok = false;
  if (ok && max_command_ratio > 0 && command_ratio > max_command_ratio) ok = false;
  std::printf("%s\n", ok ? "RATIOS OK" : "RATIOS OUT OF BOUNDS");
  studio().child.stop();
  delete &x_server();
  return ok ? 0 : 1;
}
