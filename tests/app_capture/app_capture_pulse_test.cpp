// Another application's sound as a caller, on a real sound server: a private PulseAudio daemon with a
// Speakers sink (the user's default, where the players play) and Studio_Out (the studio's output). Child
// players (paplay of generated 600, 900 and 1,500 Hz files) are captured through the real commands; what
// Studio_Out carries is recorded from its monitor and measured with Goertzel. Figures are printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app_capture/capture_targets.h"
#include "ipc/app_context.h"
#include "platform/audio_io/null_backend.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/studio_commands.h"
#include "support/wav.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr unsigned kRate = 44100;
constexpr double kAmp = 0.5;

double amplitude(const std::vector<float>& s, size_t from, size_t frames, double freq) {
  return test::tone_amplitude(s, kRate, from, from + frames, freq);
}
// The median of the amplitudes of `freq` in 250 ms windows, one every 62.5 ms, over one second: robust to
// a gap that an overloaded machine may leave in a capture.
double level(const std::vector<float>& s, size_t from, double freq) {
  const size_t to = std::min(from + kRate, s.size() / 2);
  return test::median(test::tone_amplitudes(s, kRate, from, to, freq, kRate / 4, kRate / 16));
}
double db(double r) { return 20 * std::log10(std::max(r, 1e-9)); }

class AppCapturePulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio_io::use_null_backend(false);
    server =
        new test::PulseServer({{"speakers", "Speakers"}, {"studio_out", "Studio_Out"}, {"headphones", "Headphones"}});
    for (auto [hz, name] : {std::pair{600.0, "a600.wav"}, {900.0, "c900.wav"}, {1500.0, "b1500.wav"}})
      test::write_wav(server->runtime_dir() + "/" + name, test::tone(hz, 40, kRate, 2, static_cast<float>(kAmp)), 2,
                      kRate);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    app = std::make_unique<AppContext>();
    register_managed_states(app->states);
    ok("audio_select_output", {{"deviceName", "Studio_Out"}});
  }
  void TearDown() override {
    for (pid_t p : children) ::kill(p, SIGKILL);
    app.reset();
  }
  static std::string file(const std::string& name) { return server->runtime_dir() + "/" + name; }

  Reply call(const std::string& name, Json args = Json::object()) {
    return test::call_command(*app, name, std::move(args), 15s);
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return test::command_ok(*app, name, std::move(args), 15s);
  }
  // Starts a shell command outside the studio's process tree (the studio refuses its own children).
  // Answers once its program runs.
  pid_t launch(const std::string& command, const std::string& program) {
    const pid_t pid = test::spawn_orphan(command, program);
    EXPECT_GT(pid, 0);
    if (pid > 0) children.push_back(pid);
    return pid;
  }
  pid_t play(const std::string& name) { return launch("exec paplay '" + file(name) + "'", "paplay"); }
  // Sink inputs as the server lists them: index → its sink and volume.
  static std::map<std::string, std::string> routing() {
    std::map<std::string, std::string> out;
    std::istringstream in(server->pactl({"list", "sink-inputs"}));
    std::string line, current;
    while (std::getline(in, line)) {
      const auto at = line.find_first_not_of(" \t");
      if (at == std::string::npos) continue;
      line = line.substr(at);
      if (line.rfind("Sink Input #", 0) == 0) current = line.substr(12);
      if (!current.empty() &&
          (line.rfind("Sink:", 0) == 0 || line.rfind("Volume:", 0) == 0 || line.rfind("Mute:", 0) == 0))
        out[current] += line + "; ";
    }
    return out;
  }
  // The sink input of a process.
  static std::string stream_of(pid_t pid) {
    std::istringstream in(server->pactl({"list", "sink-inputs"}));
    std::string line, current;
    const std::string wanted = "application.process.id = \"" + std::to_string(pid) + "\"";
    while (std::getline(in, line)) {
      const auto at = line.find_first_not_of(" \t");
      if (at == std::string::npos) continue;
      line = line.substr(at);
      if (line.rfind("Sink Input #", 0) == 0) current = line.substr(12);
      if (line == wanted) return current;
    }
    return {};
  }
  static bool wait_for_streams(size_t n) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (routing().size() >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static Json target_json(pid_t pid, const std::string& title) {
    auto p = inspect_process(static_cast<uint32_t>(pid));
    EXPECT_FALSE(failed(p)) << (failed(p) ? error_of(p).message : "");
    if (failed(p)) return Json();
    auto& info = std::get<InspectedProcess>(p);
    return {{"pid", pid},
            {"creationTime", std::to_string(info.creationTime)},
            {"executableName", info.executableName},
            {"windowTitle", title}};
  }
  Json start_caller(size_t index, Json target) {
    return ok("mixer_start_caller",
              {{"index", index}, {"source", {{"kind", "process"}, {"target", std::move(target)}}}});
  }
  // Polls the mixer status until the caller's capture reaches `state` (or 10 s pass); answers its capture.
  Json wait_for_capture(size_t index, const std::string& state) {
    Json capture;
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      capture = ok("mixer_status")["channels"][index]["capture"];
      if (capture.is_object() && capture["state"] == state) return capture;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "caller " << index << " never reached " << state << ": " << capture.dump();
    return capture;
  }
  // The caller on the air and on the studio's own output (Studio_Out carries the monitor, where a caller
  // is heard with its local monitor switch).
  void on_air_and_heard(size_t index) {
    ok("mixer_update_caller", {{"index", index}, {"patch", {{"onAir", true}, {"localMonitor", true}}}});
  }
  // Waits (10 s at most) until the last quarter second of Studio_Out carries `freq` at `amp` or more: a
  // null sink that was idle starts at one to two seconds of latency and settles after a while.
  static bool wait_for_tone(test::MonitorCapture& cap, double freq, double amp) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      const auto s = cap.samples();
      const size_t frames = s.size() / 2;
      if (frames > kRate / 4 && amplitude(s, frames - kRate / 4, kRate / 4, freq) >= amp) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // One second of Studio_Out after `settle`.
  std::vector<float> listen(test::MonitorCapture& cap, std::chrono::milliseconds settle, size_t& from) {
    const size_t start = cap.frames();
    EXPECT_TRUE(cap.wait_for_frames(start + static_cast<size_t>(settle.count()) * kRate / 1000 + kRate, settle + 15s));
    from = start + static_cast<size_t>(settle.count()) * kRate / 1000;
    return cap.samples();
  }

  static test::PulseServer* server;
  std::unique_ptr<AppContext> app;
  std::vector<pid_t> children;
};
test::PulseServer* AppCapturePulse::server = nullptr;

TEST_F(AppCapturePulse, CapabilityOnThisSoundServer) {
  Reply r = call("caller_capture_capability");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"supported":true,"windowsBuild":20348,"minimumBuild":20348,"reason":null})");
}

// Of two players, the captured one is heard on Studio_Out (on the air and on the local monitor) and the other is not; the players' routing
// stays as it was; the target closing ends the caller in error.
TEST_F(AppCapturePulse, CapturesOnlyTheTargetsToneAndLeavesTheRoutingAlone) {
  auto studio = server->capture("studio_out");
  const pid_t target = play("a600.wav");
  play("b1500.wav");
  ASSERT_TRUE(wait_for_streams(2)) << server->log();
  const auto before = routing();
  // Without a display the players are listed by the sound server's application name.
  ::unsetenv("DISPLAY");
  Json listed = ok("caller_capture_targets");
  std::printf("[figures] caller_capture_targets without a display: %s\n", listed.dump().c_str());
  size_t players = 0;
  for (auto& t : listed)
    if (t["pid"] == target || t["pid"] == children.back()) {
      ++players;
      EXPECT_FALSE(t["windowTitle"].get<std::string>().empty());
    }
  EXPECT_EQ(players, 2u);
  size_t from = 0;
  auto quiet = listen(*studio, 300ms, from);
  const double before600 = amplitude(quiet, from, kRate, 600), before1500 = amplitude(quiet, from, kRate, 1500);

  Json status = start_caller(0, target_json(target, "paplay"));
  ASSERT_TRUE(status.is_object());
  Json capture = wait_for_capture(0, "running");
  EXPECT_EQ(capture["sampleRate"], 44100);
  EXPECT_EQ(capture["channels"], 2);
  on_air_and_heard(0);
  EXPECT_TRUE(wait_for_tone(*studio, 600, 0.4));
  auto s = listen(*studio, 500ms, from);
  const double a600 = level(s, from, 600), a1500 = amplitude(s, from, kRate, 1500);
  std::printf("[figures] Studio_Out before the capture: 600 Hz %.5f, 1500 Hz %.5f\n", before600, before1500);
  std::printf(
      "[figures] Studio_Out with the 600 Hz player as caller 1: 600 Hz %.4f (%+.1f dB of the file), "
      "1500 Hz %.6f (%.1f dB below)\n",
      a600, db(a600 / kAmp), a1500, db(a600 / std::max(a1500, 1e-9)));
  EXPECT_LT(before600, 0.001);
  EXPECT_GT(a600, 0.1);
  EXPECT_LT(a1500, a600 / 1000) << "the other player is not captured";
  {
    Json st = ok("mixer_status")["channels"][0];
    std::printf("[figures] caller 1: mixed %s frames, dropped %s, discontinuities %s, level %s\n",
                st["mixedFrames"].dump().c_str(), st["droppedFrames"].dump().c_str(),
                st["capture"]["discontinuities"].dump().c_str(), st["leftLevel"].dump().c_str());
  }
  auto during = routing();
  for (auto it = during.begin(); it != during.end();) it = before.count(it->first) ? std::next(it) : during.erase(it);
  EXPECT_EQ(during, before) << "the players' sinks and volumes are untouched";
  for (auto& [index, where] : before) std::printf("[figures] sink input #%s: %s\n", index.c_str(), where.c_str());

  // The user moves the captured player to another output: it stays captured.
  const std::string moved = stream_of(target);
  ASSERT_FALSE(moved.empty());
  server->pactl({"move-sink-input", moved, "headphones"});
  // The sink it moved to was idle: its latency settles within about two seconds.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(wait_for_tone(*studio, 600, 0.4));
  s = listen(*studio, 500ms, from);
  const double moved600 = level(s, from, 600);
  std::printf("[figures] after the user moved the player to Headphones: 600 Hz %.4f on Studio_Out\n", moved600);
  EXPECT_GT(moved600, 0.1);
  EXPECT_NE(routing()[moved].find("Sink: 2;"), std::string::npos) << "where the user put it";

  // The target closes: the caller ends in error and is not restarted.
  ::kill(target, SIGTERM);
  capture = wait_for_capture(0, "error");
  ASSERT_TRUE(capture["error"].is_object());
  EXPECT_EQ(capture["error"]["code"], "target_unavailable");
  EXPECT_EQ(capture["error"]["message"], "Выбранное приложение закрылось; повторный захват запускается вручную");
  std::printf("[figures] target closed: state %s, %s\n", capture["state"].get<std::string>().c_str(),
              capture["error"]["message"].get<std::string>().c_str());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ok("mixer_status")["channels"][0]["capture"]["state"], "error");
  EXPECT_EQ(ok("mixer_status")["channels"][0]["config"]["onAir"], false);
}

// The target is a launcher whose child plays; a second child that starts after the capture is heard too.
TEST_F(AppCapturePulse, AStreamTheTargetOpensLaterIsCapturedToo) {
  auto studio = server->capture("studio_out");
  const std::string flag = server->runtime_dir() + "/second-stream";
  ::unlink(flag.c_str());
  const std::string script = "paplay '" + file("a600.wav") + "' & a=$!; trap 'kill $a $c 2>/dev/null; exit 0' TERM; " +
                             "while [ ! -e '" + flag + "' ]; do sleep 0.05; done; paplay '" + file("c900.wav") +
                             "' & c=$!; wait";
  const std::string script_file = server->runtime_dir() + "/launcher.sh";
  std::ofstream(script_file) << script << "\n";
  const pid_t launcher = launch("exec sh '" + script_file + "'", "sh");
  play("b1500.wav");
  ASSERT_TRUE(wait_for_streams(2)) << server->log();
  const auto before = routing();

  start_caller(1, target_json(launcher, "sh"));
  wait_for_capture(1, "running");
  // Another caller may not capture a part of that tree: the launcher's playing child.
  pid_t child = 0;
  auto parents = processes::snapshot_parents(kMaxSnapshotProcesses);
  for (auto& [pid, parent] : std::get<processes::ParentMap>(parents)) {
    if (parent != static_cast<uint32_t>(launcher)) continue;
    auto p = inspect_process(pid);  // the player, not the loop's passing sleep
    if (!failed(p) && std::get<InspectedProcess>(p).executableName.rfind("pa", 0) == 0) child = static_cast<pid_t>(pid);
  }
  ASSERT_GT(child, 0);
  Reply refused = call("mixer_start_caller",
                       {{"index", 4}, {"source", {{"kind", "process"}, {"target", target_json(child, "paplay")}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text,
            "Этот источник или часть его дерева уже захватывается другим каналом звонка; каждому звонку нужен "
            "отдельный источник");
  on_air_and_heard(1);
  EXPECT_TRUE(wait_for_tone(*studio, 600, 0.4));
  size_t from = 0;
  auto s = listen(*studio, 500ms, from);
  // The median over windows, so that one late period in the 600 Hz tone does not read as 900 Hz.
  const double first600 = level(s, from, 600), first900 = level(s, from, 900),
               first1500 = amplitude(s, from, kRate, 1500);

  std::ofstream(flag).put('1');
  ASSERT_TRUE(wait_for_streams(3)) << server->log();
  EXPECT_TRUE(wait_for_tone(*studio, 900, 0.3));
  s = listen(*studio, 500ms, from);
  const double then600 = level(s, from, 600), then900 = level(s, from, 900), then1500 = amplitude(s, from, kRate, 1500);
  std::printf("[figures] launcher captured, one child playing: 600 Hz %.4f, 900 Hz %.6f, 1500 Hz %.6f\n", first600,
              first900, first1500);
  std::printf("[figures] after its second child opened a stream: 600 Hz %.4f, 900 Hz %.4f, 1500 Hz %.6f\n", then600,
              then900, then1500);
  EXPECT_GT(first600, 0.1);
  // Before the second child plays there is no 900 Hz at all, only what a late period in the 600 Hz tone
  // spreads (up to 0.002 under load); the child's own stream would read about 0.45.
  EXPECT_LT(first900, 0.01);
  EXPECT_GT(then600, 0.1);
  EXPECT_GT(then900, 0.1) << "the stream opened after the start is captured";
  EXPECT_LT(std::max(first1500, then1500), 0.001);
  auto after = routing();
  for (auto& [index, where] : before) EXPECT_EQ(after[index], where) << "sink input #" << index;
  EXPECT_EQ(ok("mixer_status")["channels"][1]["capture"]["state"], "running");
  ok("mixer_stop_caller", {{"index", 1}});
}

// A target that has exited, and one whose pid now belongs to a process of another creation time.
TEST_F(AppCapturePulse, ExitedAndReusedTargetsAreRefusedWithTheirTexts) {
  const pid_t brief = test::spawn({"sleep", "0.2"});
  ASSERT_GT(brief, 0);
  Json exited = target_json(brief, "sleep");
  ::waitpid(brief, nullptr, 0);
  const pid_t alive = test::spawn({"sleep", "30"});
  children.push_back(alive);
  std::this_thread::sleep_for(100ms);
  Json reused = target_json(alive, "sleep");
  reused["creationTime"] = std::to_string(std::stoull(reused["creationTime"].get<std::string>()) - 10000000);
  struct Case {
    const char* name;
    Json target;
    const char* code;
    const char* message;
  } cases[] = {
      {"exited", exited, "target_unavailable", "Приложение закрыто или недоступно (0x80070003)"},
      {"pid reused", reused, "target_changed", "Приложение перезапущено; обновите список источников"},
  };
  size_t index = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_caller(index, c.target);
    Json capture = wait_for_capture(index, "error");
    EXPECT_EQ(capture["error"]["code"], c.code);
    EXPECT_EQ(capture["error"]["message"], c.message);
    std::printf("[figures] %s target: %s\n", c.name, capture["error"].dump().c_str());
    ++index;
  }
}

}  // namespace
}  // namespace vz
