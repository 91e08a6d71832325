// The call mixer on a real sound server: a private PulseAudio daemon with Studio_Out (the studio's own
// output, which plays the monitor mix), null sinks for the callers' N-1 returns, and sine sources as
// device callers. The programme is what the LIVE tap hands on; frequencies are measured with Goertzel,
// levels in dB. Figures are printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/engine.h"
#include "audio/pcm_tap.h"
#include "platform/audio_io/null_backend.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/studio_commands.h"
#include "support/studio_pulse.h"
#include "support/wav.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr unsigned kRate = 44100;
constexpr double kMusicHz = 440, kMusicAmp = 0.3;
constexpr double kCallerAHz = 600, kCallerBHz = 1500;
constexpr double kSineAmp = 0.5;     // what module-sine-source plays
constexpr double kCallerGain = 0.4;  // keeps music + both callers below the limiter

using test::input_named;
using test::settle;

double db(double r) { return 20 * std::log10(std::max(r, 1e-12)); }

// Amplitude of `freq` in channel 0 of a stereo capture, frames [from, to).
double amplitude(const std::vector<float>& s, size_t from, size_t to, double freq) {
  return test::tone_amplitude(s, kRate, from, to, freq);
}

// The median of the amplitudes of `freq` in 100 ms windows, one every 25 ms (every tone here is a whole
// number of cycles in one). A caller's path has a few frames skipped or a short gap whenever its ring
// reaches the latency cap or runs empty, and on an overloaded machine that comes every few hundred ms;
// each one spoils the windows it falls in, which the median leaves out only while they stay a minority.
double level(const std::vector<float>& s, size_t from, size_t to, double freq) {
  return test::median(test::tone_amplitudes(s, kRate, from, to, freq, kRate / 10, kRate / 40));
}

// Amplitude of `freq` in 20 ms windows.
std::vector<double> envelope(const std::vector<float>& s, size_t from, size_t to, double freq) {
  return test::tone_amplitudes(s, kRate, from, to, freq, 882, 882);
}

// A smoothstep spends 60.8 % of its time between its 10 % and 90 % points; the capture's frame count
// is the sound server's clock.
double ramp_ms(const std::vector<double>& env, double a, double b) {
  auto [i10, i90] = test::crossings_10_90(env, a, b);
  if (i10 < 0 || i90 < 0) return -1.0;
  return (i90 - i10) * 20.0 / 0.608;
}

// This process's resident memory in KiB.
long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class CallMixerPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio_io::use_null_backend(false);
    server = new test::PulseServer({{"studio_out", "Studio_Out"}, {"return_a", "Return_A"}, {"return_b", "Return_B"}});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    app = std::make_unique<AppContext>();
    register_managed_states(app->states);
    music = server->runtime_dir() + "/music.wav";
    if (::access(music.c_str(), F_OK) != 0)
      test::write_wav(music, test::tone(kMusicHz, 60, kRate, 2, static_cast<float>(kMusicAmp)), 2, kRate);
  }
  void TearDown() override { app.reset(); }

  Reply call(const std::string& name, Json args = Json::object()) {
    return test::call_command(*app, name, std::move(args), 10s);
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return test::command_ok(*app, name, std::move(args), 10s);
  }
  std::string refused(const std::string& name, Json args) {
    Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " " << args.dump();
    return r.text;
  }
  void play_music() { ok("audio_play", {{"path", music}, {"cueInMs", nullptr}, {"cueOutMs", nullptr}}); }
  // A caller on a virtual cable: an endless sine (module-sine-source) looped into a null sink whose
  // monitor is offered as an ordinary input `id` described as `description`. (A sine source posts blocks
  // of a third of a second at once, more than a caller's 186 ms ring takes; the cable paces it the way
  // a calling application's virtual cable does.)
  static void add_cable_caller(const std::string& id, const std::string& description, unsigned freq, unsigned rate) {
    server->add_sine_source(id + "_sine", freq, rate);
    server->add_sink({id + "_cable", id + " cable", rate, 2});
    server->pactl({"load-module", "module-loopback", "source=" + id + "_sine", "sink=" + id + "_cable",
                   "latency_msec=40", "adjust_time=0", "source_dont_move=true", "sink_dont_move=true"});
    server->pactl({"load-module", "module-remap-source", "master=" + id + "_cable.monitor", "source_name=" + id,
                   "source_properties=\"device.description='" + description + "'\""});
  }
  // Unplugs the cable's input (the caller's device).
  static void remove_cable_input(const std::string& id) { unload("module-remap-source", "source_name=" + id); }
  static void remove_cable_caller(const std::string& id) {
    try {
      remove_cable_input(id);
    } catch (...) {}
    unload("module-loopback", "source=" + id + "_sine");
    server->remove_sink(id + "_cable");
    server->remove_source(id + "_sine");
  }
  static void unload(const std::string& module, const std::string& key) {
    std::istringstream in(server->pactl({"list", "short", "modules"}));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(module) == std::string::npos) continue;
      const auto pos = line.find(key);
      if (pos == std::string::npos) continue;
      const char after = pos + key.size() < line.size() ? line[pos + key.size()] : ' ';
      if (after != ' ' && after != '\t') continue;
      server->pactl({"unload-module", line.substr(0, line.find_first_of(" \t"))});
      return;
    }
    throw std::runtime_error("no " + module + " with " + key);
  }
  static Json device_source(const std::string& name) { return {{"kind", "device"}, {"name", name}}; }
  // Starts caller `index` on the input `id` and waits until its capture runs.
  void start_caller(int index, const std::string& id) {
    ok("mixer_start_caller", {{"index", index}, {"source", device_source(input_named(id))}});
    ASSERT_TRUE(wait_capture(index, "running", 5s)) << ok("mixer_status")["channels"][index].dump();
  }
  bool wait_capture(int index, const std::string& state, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      Json c = ok("mixer_status")["channels"][index]["capture"];
      if (c.is_object() && c["state"] == state) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  Json caller_config(double gain, bool on_air, bool monitor) {
    Json settings = ok("mixer_status")["channels"][0]["config"]["settings"];
    settings["gain"] = gain;
    return {{"settings", settings}, {"onAir", on_air}, {"localMonitor", monitor}};
  }
  static std::unique_ptr<test::MonitorCapture> live_capture(const std::string& sink) {
    return test::live_capture(*server, sink);
  }

  static test::PulseServer* server;
  std::unique_ptr<AppContext> app;
  std::string music;
};
test::PulseServer* CallMixerPulse::server = nullptr;

// Two device callers on the air: both are in the programme with the music, and on Studio_Out through
// the local monitor; each one's return holds the music and the other caller, never itself.
TEST_F(CallMixerPulse, TwoCallersOnTheAirAndTheirReturnsWithoutThemselves) {
  add_cable_caller("caller_a", "Caller A", static_cast<unsigned>(kCallerAHz), 48000);
  add_cable_caller("caller_b", "Caller B", static_cast<unsigned>(kCallerBHz), 44100);
  auto studio = live_capture("studio_out");
  auto ret_a = live_capture("return_a");
  auto ret_b = live_capture("return_b");
  play_music();
  test::LiveTap programme(app->states.get<AudioEngine>());
  start_caller(0, "caller_a");
  start_caller(1, "caller_b");
  ok("mixer_configure_caller", {{"index", 0}, {"config", caller_config(kCallerGain, true, true)}});
  ok("mixer_configure_caller", {{"index", 1}, {"config", caller_config(kCallerGain, true, true)}});
  ok("mixer_start_return", {{"index", 0}, {"device", "Return_A"}});
  Json st = ok("mixer_start_return", {{"index", 1}, {"device", "Return_B"}});
  EXPECT_TRUE(st["channels"][0]["returnActive"]);
  EXPECT_EQ(st["channels"][1]["returnDevice"], "Return_B");
  settle(*studio, studio->frames(), 2500ms);
  const size_t ms = studio->frames(), ma = ret_a->frames(), mb = ret_b->frames(), mp = programme.frames();
  settle(*studio, ms, 1500ms);
  settle(*ret_a, ma, 1500ms);
  settle(*ret_b, mb, 1500ms);
  settle(programme, mp, 1500ms);
  struct Where {
    const char* name;
    std::vector<float> s;
    size_t from;
  };
  const double caller_amp = kSineAmp * kCallerGain;
  for (const Where& w :
       {Where{"programme", programme.samples(), mp}, Where{"Studio_Out", studio->samples(), ms},
        Where{"Return_A (caller 1)", ret_a->samples(), ma}, Where{"Return_B (caller 2)", ret_b->samples(), mb}}) {
    const size_t to = w.from + kRate;
    const double m = level(w.s, w.from, to, kMusicHz), a = level(w.s, w.from, to, kCallerAHz),
                 b = level(w.s, w.from, to, kCallerBHz);
    std::printf(
        "[figures] %-20s music 440 Hz %.4f (%+.2f dB), caller 1 600 Hz %.4f (%+.2f dB), caller 2 1500 Hz "
        "%.4f (%+.2f dB)\n",
        w.name, m, db(m / kMusicAmp), a, db(a / caller_amp), b, db(b / caller_amp));
    EXPECT_NEAR(db(m / kMusicAmp), 0.0, 0.5) << w.name;
    const bool hears_a = std::string(w.name).find("caller 1") == std::string::npos;
    const bool hears_b = std::string(w.name).find("caller 2") == std::string::npos;
    if (hears_a)
      EXPECT_NEAR(db(a / caller_amp), 0.0, 0.5) << w.name;
    else
      EXPECT_LT(db(a / caller_amp), -50.0) << w.name << ": a caller never hears itself";
    if (hears_b)
      EXPECT_NEAR(db(b / caller_amp), 0.0, 0.5) << w.name;
    else
      EXPECT_LT(db(b / caller_amp), -50.0) << w.name << ": a caller never hears itself";
  }
  st = ok("mixer_status");
  for (int i : {0, 1}) {
    EXPECT_GT(st["channels"][i]["mixedFrames"], 44100) << i;
    EXPECT_GT(st["channels"][i]["leftLevel"], 0.1) << i;
  }
  ok("mixer_stop_caller", {{"index", 0}});
  ok("mixer_stop_caller", {{"index", 1}});
  remove_cable_caller("caller_a");
  remove_cable_caller("caller_b");
}

// Talk and duck are actions on the music channel: the music ramps to the action's level over its fade
// and back when the action is released; clearing the actions with a minute's fade takes 10 seconds.
TEST_F(CallMixerPulse, TalkAndDuckRampTheMusicOverTheFade) {
  auto studio = live_capture("studio_out");
  play_music();
  test::LiveTap programme(app->states.get<AudioEngine>());
  auto action = [&](int token, bool active, double level, int fade) {
    ok("mixer_set_action",
       {{"channel", "music"}, {"token", token}, {"active", active}, {"level", level}, {"fadeMs", fade}});
  };
  settle(*studio, studio->frames(), 2000ms);
  const size_t full_from = studio->frames();
  settle(*studio, full_from, 1000ms);
  const double full = level(studio->samples(), full_from, full_from + kRate, kMusicHz);
  // Talk: the music under the voice at 25 % over 350 ms, back over 650 ms.
  const size_t press = studio->frames(), press_p = programme.frames();
  action(0, true, 0.25, 350);
  settle(*studio, press, 1500ms);
  const size_t release = studio->frames();
  action(0, false, 1.0, 650);
  settle(*studio, release, 2000ms);
  auto s = studio->samples();
  const double talk = level(s, release - kRate / 2, release, kMusicHz);
  const double back = level(s, release + 3 * kRate / 2, release + 2 * kRate, kMusicHz);
  const double attack = ramp_ms(envelope(s, press, release, kMusicHz), full, talk);
  const double fall_back = ramp_ms(envelope(s, release, release + 2 * kRate, kMusicHz), talk, back);
  auto p = programme.samples();
  const double talk_programme = level(p, press_p + kRate, press_p + 3 * kRate / 2, kMusicHz);
  std::printf(
      "[figures] talk: music %.4f → %.4f (%+.2f dB, asked %+.2f dB; programme %+.2f dB), back to %.4f; "
      "press ≈ %.0f ms (asked 350), release ≈ %.0f ms (asked 650)\n",
      full, talk, db(talk / full), db(0.25), db(talk_programme / full), back, attack, fall_back);
  EXPECT_NEAR(db(full / kMusicAmp), 0.0, 0.5);
  EXPECT_NEAR(db(talk / full), db(0.25), 0.5);
  EXPECT_NEAR(db(talk_programme / full), db(0.25), 0.5);
  EXPECT_NEAR(db(back / full), 0.0, 0.5);
  // The capture's frames are the sound server's clock; the ramp runs in wall-clock steps, and the output
  // renders ahead in bursts of its buffer, so the bounds leave room for that, not for a wrong ramp time.
  EXPECT_NEAR(attack, 350, 120);
  EXPECT_NEAR(fall_back, 650, 180);

  // Duck at once to 25 %, then clear every action with a fade of 60 s: it is capped at 10 s.
  action(1, true, 0.25, 0);
  settle(*studio, studio->frames(), 1000ms);
  const size_t clear = studio->frames();
  ok("mixer_clear_actions", {{"fadeMs", 60000}});
  settle(*studio, clear, 11500ms);
  s = studio->samples();
  const double ducked = level(s, clear - kRate / 2, clear, kMusicHz);
  const double halfway = amplitude(s, clear + 5 * kRate - kRate / 10, clear + 5 * kRate + kRate / 10, kMusicHz);
  const double restored = level(s, clear + 21 * kRate / 2, clear + 23 * kRate / 2, kMusicHz);
  const double span = ramp_ms(envelope(s, clear, clear + 23 * kRate / 2, kMusicHz), ducked, restored);
  std::printf(
      "[figures] clear with fadeMs 60000: music %.4f → %.4f at 5 s (smoothstep midpoint %.4f) → %.4f; "
      "ramp ≈ %.0f ms (cap 10000)\n",
      ducked, halfway, (ducked + restored) / 2, restored, span);
  EXPECT_NEAR(db(ducked / full), db(0.25), 0.5);
  EXPECT_NEAR(db(restored / full), 0.0, 0.5);
  EXPECT_NEAR(halfway / ((ducked + restored) / 2), 1.0, 0.1);
  EXPECT_NEAR(span, 10000, 500);
}

// Unplugging a caller's device ends that caller with its state and text; the other caller and the
// music go on.
TEST_F(CallMixerPulse, RemovedCallerDeviceEndsThatCallerWhileTheProgrammeGoesOn) {
  add_cable_caller("caller_gone", "Caller Gone", static_cast<unsigned>(kCallerAHz), 48000);
  add_cable_caller("caller_stays", "Caller Stays", static_cast<unsigned>(kCallerBHz), 44100);
  auto studio = live_capture("studio_out");
  play_music();
  start_caller(0, "caller_gone");
  start_caller(1, "caller_stays");
  ok("mixer_configure_caller", {{"index", 0}, {"config", caller_config(kCallerGain, true, true)}});
  ok("mixer_configure_caller", {{"index", 1}, {"config", caller_config(kCallerGain, true, true)}});
  ok("mixer_start_return", {{"index", 0}, {"device", "Return_A"}});
  // What Studio_Out carries follows the mixer by the sound server's latency, which grows and leaves
  // underrun blocks on a loaded machine: each tone is read there until it has settled.
  const auto heard = test::settled_level(*studio, kCallerAHz, [](double v) { return v > 0.1; });
  ASSERT_GT(heard.level, 0.1) << "read " << heard.seen;
  remove_cable_input("caller_gone");
  Json st;
  const auto deadline = Clock::now() + 20s;
  do {
    std::this_thread::sleep_for(50ms);
    st = ok("mixer_status");
  } while (st["channels"][0]["capture"]["state"] != "error" && Clock::now() < deadline);
  const Json gone = st["channels"][0];
  std::printf("[figures] unplugged caller: state %s, %s\n", gone["capture"]["state"].dump().c_str(),
              gone["capture"]["error"].dump().c_str());
  EXPECT_EQ(gone["capture"]["state"], "error");
  EXPECT_EQ(gone["capture"]["error"]["code"], "stream_failed");
  const std::string text = gone["capture"]["error"]["message"];
  EXPECT_EQ(text.rfind("Выбранный вход отключён или недоступен: ", 0), 0u) << text;
  EXPECT_FALSE(gone["config"]["onAir"]);
  EXPECT_FALSE(gone["returnActive"]) << "its return closes with it";
  EXPECT_EQ(gone["source"]["name"], "Caller Gone") << "the status keeps what was captured";
  EXPECT_EQ(st["channels"][1]["capture"]["state"], "running");
  // The unplugged caller first (the sound server may still hold some of it), then what plays on.
  const auto gone_after = test::settled_level(
      *studio, kCallerAHz, [](double v) { return v < 0.001; }, 0.0005);
  const auto music_after = test::settled_level(*studio, kMusicHz);
  // Presence, not precision (the first test measures the levels): a loaded machine may make the
  // cable's loopback skip a little.
  const auto stays_after = test::settled_level(*studio, kCallerBHz, nullptr, 0.02);
  std::printf("[figures] after the unplug on Studio_Out: music %.4f, caller 1 %.6f, caller 2 %.4f\n", music_after.level,
              gone_after.level, stays_after.level);
  EXPECT_NEAR(db(music_after.level / kMusicAmp), 0.0, 0.5) << "the music plays on; read " << music_after.seen;
  EXPECT_LT(gone_after.level, 0.001) << "read " << gone_after.seen;
  EXPECT_GT(db(stays_after.level / (kSineAmp * kCallerGain)), -3.0)
      << "the other caller stays; read " << stays_after.seen;
  EXPECT_EQ(ok("audio_status")["state"], "playing");
  // The ended caller can be started again, here on the other caller's input once that one stops.
  ok("mixer_stop_caller", {{"index", 1}});
  start_caller(0, "caller_stays");
  ok("mixer_stop_caller", {{"index", 0}});
  remove_cable_caller("caller_gone");
  remove_cable_caller("caller_stays");
}
// Sixteen callers on the air with the music, started and stopped again and again: no crash, every
// worker ends, the process's memory stays flat and afterwards every slot still mixes its caller.
TEST_F(CallMixerPulse, SixteenCallersStartedAndStoppedRepeatedly) {
  for (int i = 0; i < 16; ++i)
    server->pactl({"load-module", "module-null-source", "source_name=line_" + std::to_string(i),
                   "description=Line_" + std::to_string(i + 1)});
  add_cable_caller("caller_check", "Caller Check", static_cast<unsigned>(kCallerAHz), 44100);
  play_music();
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back(input_named("line_" + std::to_string(i)));
  // A start may meet workers of the last round still closing their streams: that answer is retried.
  auto start = [&](int i, const std::string& name) {
    const auto end = Clock::now() + 5s;
    for (;;) {
      Reply r = call("mixer_start_caller", {{"index", i}, {"source", device_source(name)}});
      if (r.ok) return true;
      if (r.text != "Предыдущий захват ещё завершается; повторите запуск через несколько секунд" ||
          Clock::now() > end) {
        ADD_FAILURE() << i << ": " << r.text;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  };
  auto all_running = [&] {
    const auto end = Clock::now() + 10s;
    for (;;) {
      Json st = ok("mixer_status");
      const bool all = std::all_of(st["channels"].begin(), st["channels"].end(), [](const Json& c) {
        return c["capture"].is_object() && c["capture"]["state"] == "running";
      });
      if (all) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
  };
  auto capture_states = [&] {
    // The status is held here: a loop over a member of the temporary reply would read freed memory.
    const Json st = ok("mixer_status");
    std::string out;
    for (const Json& c : st["channels"]) out += c["capture"].dump() + "\n";
    return out;
  };
  constexpr int kWarmUp = 3, kRounds = 30;
  std::vector<long> rss;
  int retries_needed = 0;
  const auto started = Clock::now();
  for (int round = 0; round < kWarmUp + kRounds; ++round) {
    for (int i = 0; i < 16; ++i) {
      if (running_capture_workers().load() >= kMaxCaptureWorkers) ++retries_needed;
      ASSERT_TRUE(start(i, names[static_cast<size_t>(i)]));
    }
    ASSERT_TRUE(all_running()) << "round " << round << ": " << capture_states();
    for (int i = 0; i < 16; ++i) {
      Json patch = {{"onAir", true}, {"localMonitor", i % 2 == 0}};
      if (round % 3 == 0) patch["settings"] = {{"compressor", true}, {"eqEnabled", true}, {"eqBassDb", 6}};
      ok("mixer_update_caller", {{"index", i}, {"patch", patch}});
    }
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 16; ++i) ok("mixer_stop_caller", {{"index", i}});
    rss.push_back(rss_kib());
  }
  // Medians of five rounds after the warm-up and of the last five: a ring, converter or stream kept per
  // start would add over a mebibyte a round, 25 MiB in all. The bound is half of that: the allocator's
  // per-thread arenas, touched by new workers now and then, grow the figure by a few MiB without a leak.
  auto median5 = [](std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v[2];
  };
  const long rss_warm = median5({rss.begin() + kWarmUp, rss.begin() + kWarmUp + 5});
  const long rss_end = median5({rss.end() - 5, rss.end()});
  // Every worker ends by itself once asked.
  const auto end = Clock::now() + 5s;
  while (running_capture_workers().load() != 0 && Clock::now() < end) std::this_thread::sleep_for(20ms);
  std::printf(
      "[figures] 16 callers × %d rounds in %.1f s (%d starts met closing workers): RSS %ld KiB in rounds "
      "%d–%d, %ld KiB in the last five (%+ld KiB, %+.1f KiB a round); workers alive at the end %u\n",
      kWarmUp + kRounds, std::chrono::duration<double>(Clock::now() - started).count(), retries_needed, rss_warm,
      kWarmUp + 1, kWarmUp + 5, rss_end, rss_end - rss_warm, static_cast<double>(rss_end - rss_warm) / (kRounds - 5),
      running_capture_workers().load());
  EXPECT_EQ(running_capture_workers().load(), 0u);
  EXPECT_LT(rss_end - rss_warm, 12 * 1024) << "memory stays flat";
  Json st = ok("mixer_status");
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(st["channels"][i]["capture"].is_null()) << i << ": a stopped caller has no capture";
    EXPECT_FALSE(st["channels"][i]["config"]["onAir"]) << i;
  }
  // No slot is stuck: each in turn takes a sounding caller on the air and mixes it.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(start(i, input_named("caller_check")));
    ASSERT_TRUE(wait_capture(i, "running", 5s)) << i;
    ok("mixer_set_caller_on_air", {{"index", i}, {"active", true}});
    const auto until = Clock::now() + 3s;
    uint64_t mixed = 0;
    while ((mixed = ok("mixer_status")["channels"][i]["mixedFrames"].get<uint64_t>()) < 4410 && Clock::now() < until)
      std::this_thread::sleep_for(20ms);
    EXPECT_GE(mixed, 4410u) << "slot " << i << " mixes its caller";
    ok("mixer_stop_caller", {{"index", i}});
  }
  remove_cable_caller("caller_check");
  for (int i = 0; i < 16; ++i) unload("module-null-source", "source_name=line_" + std::to_string(i));
}

// Where a return may go: not before the master bus and the caller's capture, not on the studio's own
// output, one caller per device, not into a cable that is captured as an input (and no capture of a
// cable that carries a return); a second start moves the return; an unplugged return device is reported.
TEST_F(CallMixerPulse, ReturnFeedStartRules) {
  add_cable_caller("caller_a", "Caller A", static_cast<unsigned>(kCallerAHz), 44100);
  add_cable_caller("caller_b", "Caller B", static_cast<unsigned>(kCallerBHz), 44100);
  add_cable_caller("cable_out", "CABLE Output", 1000, 44100);
  server->add_sink({"cable_in", "CABLE Input"});
  auto ret = [&](int i, const std::string& device) {
    return call("mixer_start_return", {{"index", i}, {"device", device}});
  };
  EXPECT_EQ(ret(0, "Return_A").text, "Сначала запустите захват звонка и дождитесь готовности мастер-шины");
  play_music();
  start_caller(0, "caller_a");
  start_caller(1, "caller_b");
  ok("mixer_configure_caller", {{"index", 0}, {"config", caller_config(kCallerGain, true, false)}});
  ok("mixer_configure_caller", {{"index", 1}, {"config", caller_config(kCallerGain, true, false)}});
  struct Case {
    int index;
    const char* device;
    const char* text;
  };
  for (const Case& c : {
           Case{2, "Return_A", "Сначала запустите захват звонка и дождитесь готовности источника"},
           Case{0, "Studio_Out", "Возврат не может использовать основной мониторный выход"},
           Case{0, "  studio_OUT ", "Возврат не может использовать основной мониторный выход"},
           Case{0, " \t", "Выберите отдельное устройство возврата"},
           Case{0, "Nowhere", "Выбранное устройство возврата недоступно"},
           Case{0, "return_a", "Выбранное устройство возврата недоступно"},  // the device is found by its exact name
           Case{0, "CABLE Input", "Этот кабель уже захватывается на входе: возврат создаст петлю обратной связи"},
       }) {
    if (std::string(c.device) == "CABLE Input") start_caller(2, "cable_out");
    EXPECT_EQ(ret(c.index, c.device).text, c.text) << c.index << " on \"" << c.device << "\"";
  }
  ok("mixer_stop_caller", {{"index", 2}});
  Json st = ok("mixer_status");
  EXPECT_FALSE(st["channels"][0]["returnActive"]) << "a refused start opens nothing";

  auto ret_a = live_capture("return_a");
  auto ret_b = live_capture("return_b");
  ok("mixer_start_return", {{"index", 0}, {"device", "Return_A"}});
  EXPECT_EQ(ret(1, " RETURN_A").text, "Каждому звонку нужен отдельный выход возврата N−1");
  // A second start moves caller 1's return to Return_B: Return_A falls silent, Return_B carries it.
  st = ok("mixer_start_return", {{"index", 0}, {"device", "Return_B"}});
  EXPECT_EQ(st["channels"][0]["returnDevice"], "Return_B");
  EXPECT_TRUE(st["channels"][0]["returnActive"]);
  // On a loaded machine the other caller's capture can run short for a while (its ring then skips or
  // runs empty); the figures are read from the first second that shows the moved return whole, within
  // a bounded number of seconds, and the last second read is the one checked.
  double a_music = 0, b_music = 0, b_other = 0, b_self = 0;
  for (int second = 0; second < 8; ++second) {
    const size_t ma = ret_a->frames(), mb = ret_b->frames();
    settle(*ret_a, ma, 1500ms);
    settle(*ret_b, mb, 1500ms);
    a_music = level(ret_a->samples(), ma + kRate / 2, ma + 3 * kRate / 2, kMusicHz);
    b_music = level(ret_b->samples(), mb + kRate / 2, mb + 3 * kRate / 2, kMusicHz);
    b_other = level(ret_b->samples(), mb + kRate / 2, mb + 3 * kRate / 2, kCallerBHz);
    b_self = level(ret_b->samples(), mb + kRate / 2, mb + 3 * kRate / 2, kCallerAHz);
    if (std::abs(db(b_music / kMusicAmp)) < 0.5 && std::abs(db(b_other / (kSineAmp * kCallerGain))) < 0.5) break;
  }
  std::printf("[figures] moved return: Return_A music %.6f; Return_B music %.4f, caller 2 %.4f, caller 1 %.6f\n",
              a_music, b_music, b_other, b_self);
  EXPECT_LT(a_music, 0.001);
  EXPECT_NEAR(db(b_music / kMusicAmp), 0.0, 0.5);
  EXPECT_NEAR(db(b_other / (kSineAmp * kCallerGain)), 0.0, 0.5);
  EXPECT_LT(b_self, 0.001);
  ok("mixer_start_return", {{"index", 1}, {"device", "Return_A"}});

  // A return into a cable, then a capture of that cable's other end is refused.
  ok("mixer_start_return", {{"index", 0}, {"device", "CABLE Input"}});
  EXPECT_EQ(refused("mixer_start_caller", {{"index", 2}, {"source", device_source(input_named("cable_out"))}}),
            "Этот вход принимает активный возврат звонка: сначала остановите возврат или выберите другой кабель");
  // Unplugging the return device: reported in the status until the next start.
  server->remove_sink("cable_in");
  const auto deadline = Clock::now() + 5s;
  do {
    std::this_thread::sleep_for(50ms);
    st = ok("mixer_status");
  } while (st["channels"][0]["returnError"].is_null() && Clock::now() < deadline);
  std::printf("[figures] unplugged return device: %s\n", st["channels"][0]["returnError"].dump().c_str());
  ASSERT_TRUE(st["channels"][0]["returnError"].is_string());
  const std::string text = st["channels"][0]["returnError"];
  EXPECT_TRUE(text.rfind("Вывод возврата: ", 0) == 0 ||
              text == "Устройство возврата отключилось или остановило поток; повторный запуск выполняется вручную")
      << text;
  EXPECT_FALSE(st["channels"][0]["returnActive"]);
  EXPECT_EQ(st["channels"][0]["capture"]["state"], "running") << "the caller stays";
  EXPECT_EQ(ok("mixer_status")["channels"][0]["returnError"], text) << "the failure stays reported";
  EXPECT_TRUE(ok("mixer_status")["channels"][1]["returnActive"]);
  st = ok("mixer_start_return", {{"index", 0}, {"device", "Return_B"}});
  EXPECT_TRUE(st["channels"][0]["returnError"].is_null()) << "a new start clears it";
  for (int i : {0, 1}) ok("mixer_stop_caller", {{"index", i}});
  for (const char* id : {"caller_a", "caller_b", "cable_out"}) remove_cable_caller(id);
}
}  // namespace
}  // namespace vz
