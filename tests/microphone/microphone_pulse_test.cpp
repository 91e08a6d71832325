// The microphone on a real sound server: a private PulseAudio daemon with Studio_Out and Phones_Out null
// sinks; microphones are pipe sources fed by the test at 48,000 Hz (so the resampler works) and 44,100 Hz,
// a sine source that is unloaded while it captures, and a null source. The air is the programme as the
// LIVE tap hands it on, the studio's own output is recorded from Studio_Out's monitor and the microphone
// test from Phones_Out's; frequencies are measured with Goertzel, levels in dB. Figures are printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "audio/engine.h"
#include "audio/pcm_tap.h"
#include "microphone/microphone_test.h"
#include "platform/audio_io/null_backend.h"
#include "support/pulse_server.h"
#include "support/pipe_source.h"
#include "support/signal.h"
#include "support/studio_commands.h"
#include "support/studio_pulse.h"
#include "support/wav.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr unsigned kRate = 44100;
constexpr double kMusicHz = 440, kVoiceHz = 1000, kMusicAmp = 0.3;

using test::input_named;
using test::settle;

double db(double r) { return 20 * std::log10(r); }

// Amplitude of `freq` in channel 0 of a stereo capture, frames [from, to).
double amplitude(const std::vector<float>& s, size_t from, size_t to, double freq) {
  return test::tone_amplitude(s, kRate, from, to, freq);
}

// Amplitude of `freq` in 20 ms windows.
std::vector<double> envelope(const std::vector<float>& s, size_t from, size_t to, double freq) {
  return test::tone_amplitudes(s, kRate, from, to, freq, 882, 882);
}

// The amplitude of `freq` that 3 of 4 quarter-second windows (one every 62.5 ms) stay below: a gap that an
// overloaded machine leaves in a capture, or an underrun it causes, only ever lowers a window, and a
// quarter second is long enough that a neighbouring tone does not leak in.
double level(const std::vector<float>& s, size_t from, size_t to, double freq) {
  std::vector<double> w = test::tone_amplitudes(s, kRate, from, to, freq, kRate / 4, kRate / 16);
  if (w.empty()) return 0;
  std::sort(w.begin(), w.end());
  return w[w.size() * 3 / 4];
}

class MicrophonePulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio_io::use_null_backend(false);
    server = new test::PulseServer({{"studio_out", "Studio_Out"}, {"phones_out", "Phones_Out"}});
    server->pactl({"load-module", "module-null-source", "source_name=silent_mic"});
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
      test::write_wav(music, test::tone(kMusicHz, 30, kRate, 2, static_cast<float>(kMusicAmp)), 2, kRate);
  }
  void TearDown() override { app.reset(); }

  Reply call(const std::string& name, Json args = Json::object()) {
    return test::call_command(*app, name, std::move(args), 10s);
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return test::command_ok(*app, name, std::move(args), 10s);
  }
  void play_music() { ok("audio_play", {{"path", music}, {"cueInMs", nullptr}, {"cueOutMs", nullptr}}); }
  static std::unique_ptr<test::MonitorCapture> live_capture(const std::string& sink) {
    return test::live_capture(*server, sink);
  }
  // The frame count to measure from.
  template <class Cap>
  static size_t mark(const Cap& cap) {
    return cap.frames();
  }

  static test::PulseServer* server;
  std::unique_ptr<AppContext> app;
  std::string music;
};
test::PulseServer* MicrophonePulse::server = nullptr;

// On the air (the programme the LIVE tap hands on) the voice is at the microphone's level times its
// gain and the music is ducked and released; the studio's own output, the monitor, carries the music
// ducked the same way and never the presenter's voice.
TEST_F(MicrophonePulse, VoiceOnTheAirAtItsGainWithTheMusicDuckedAndReleased) {
  auto studio = live_capture("studio_out");
  play_music();
  test::LiveTap air(app->states.get<AudioEngine>());
  ok("audio_configure_microphone_ducking",
     {{"active", false}, {"musicPercent", 25}, {"attackMs", 300}, {"releaseMs", 700}});
  test::PipeSource voice_source(*server, "voice48", 48000, kVoiceHz, 0.5);
  const float gain = 0.6f;
  ok("microphone_set_volume", {{"volume", gain}});
  Json started = ok("microphone_start", {{"deviceName", input_named("voice48")}});
  ASSERT_TRUE(started["active"]) << started.dump();
  EXPECT_EQ(started["sampleRateHz"], 48000);
  // The null sink's latency settles within about two seconds.
  size_t m = mark(*studio);
  settle(*studio, m, 2500ms);
  const double raw = ok("microphone_status")["leftLevel"].get<double>();
  ASSERT_GT(raw, 0.05);
  size_t a = mark(air);
  m = mark(*studio);
  settle(*studio, m, 1000ms);
  settle(air, a, 1000ms);
  auto s = air.samples();
  auto st = studio->samples();
  const double voice = level(s, a, a + kRate, kVoiceHz);
  const double full_music = level(s, a, a + kRate, kMusicHz);
  const double studio_voice = amplitude(st, m, m + kRate, kVoiceHz);  // one second: no leakage from the music
  const auto studio_full = test::settled_level(*studio, kMusicHz);
  const double studio_music = studio_full.level;
  std::printf("[figures] voice on the air: raw peak %.4f × gain %.2f = %.4f; measured %.4f (%+.2f dB); music %.4f\n",
              raw, gain, raw * gain, voice, db(voice / (raw * gain)), full_music);
  std::printf("[figures] Studio_Out (monitor): music %.4f, voice %.6f\n", studio_music, studio_voice);
  EXPECT_NEAR(db(voice / (raw * gain)), 0.0, 0.5);
  EXPECT_NEAR(db(full_music / kMusicAmp), 0.0, 0.5);
  EXPECT_NEAR(db(studio_music / kMusicAmp), 0.0, 0.5) << "read " << studio_full.seen;
  EXPECT_LT(studio_voice, 0.001) << "the host microphone is never part of the monitor";

  // Duck to 25 % over 300 ms, hold, release over 700 ms. The studio's output follows the programme by
  // the sound server's latency, longer and with underrun blocks on a loaded machine: there the music is
  // read until it has settled after each move.
  const size_t duck_air = mark(air);
  ok("audio_configure_microphone_ducking",
     {{"active", true}, {"musicPercent", 25}, {"attackMs", 300}, {"releaseMs", 700}});
  const auto studio_ducked = test::settled_level(*studio, kMusicHz, [&](double v) { return v < studio_music * 0.6; });
  settle(air, duck_air, 1500ms);
  const size_t release_air = mark(air);
  ok("audio_configure_microphone_ducking",
     {{"active", false}, {"musicPercent", 25}, {"attackMs", 300}, {"releaseMs", 700}});
  const auto studio_restored =
      test::settled_level(*studio, kMusicHz, [&](double v) { return v > studio_ducked.level * 1.6; });
  settle(air, release_air, 2000ms);
  std::printf("[figures] ducking Studio_Out: music %.4f → %.4f (%+.2f dB, asked %+.2f dB), back to %.4f\n",
              studio_music, studio_ducked.level, db(studio_ducked.level / studio_music), db(0.25),
              studio_restored.level);
  EXPECT_NEAR(db(studio_ducked.level / studio_music), db(0.25), 0.5) << "Studio_Out; read " << studio_ducked.seen;
  EXPECT_NEAR(db(studio_restored.level / studio_music), 0.0, 0.5) << "Studio_Out; read " << studio_restored.seen;
  {
    const auto x = air.samples();
    const size_t d = duck_air, r = release_air;
    const double full = full_music;
    const double ducked = level(x, r - kRate / 2, r, kMusicHz);
    const double restored = level(x, r + 3 * kRate / 2, r + 2 * kRate - 1, kMusicHz);
    const auto down = envelope(x, d, r, kMusicHz);
    const auto up = envelope(x, r, r + 2 * kRate - 1, kMusicHz);
    // A smoothstep spends 60.8 % of its time between its 10 % and 90 % points. The span is taken in the
    // wall-clock time at which the render thread made those samples (the gains move in wall-clock time;
    // the render runs in bursts).
    auto span_ms = [&](const std::vector<double>& env, size_t first, double a, double b) {
      auto [i10, i90] = test::crossings_10_90(env, a, b);
      if (i10 < 0 || i90 < 0) return -1.0;
      auto t10 = air.arrival_of(first + static_cast<size_t>(i10) * 882 + 441);
      auto t90 = air.arrival_of(first + static_cast<size_t>(i90) * 882 + 441);
      if (!t10 || !t90) return -1.0;
      return std::chrono::duration<double, std::milli>(*t90 - *t10).count() / 0.608;
    };
    const double attack = span_ms(down, d, full, ducked);
    const double release = span_ms(up, r, ducked, restored);
    std::printf(
        "[figures] ducking on the air: music %.4f → %.4f (%+.2f dB, asked %+.2f dB), back to %.4f; attack ≈ %.0f "
        "ms (asked 300), release ≈ %.0f ms (asked 700)\n",
        full, ducked, db(ducked / full), db(0.25), restored, attack, release);
    EXPECT_NEAR(db(ducked / full), db(0.25), 0.5) << "on the air";
    EXPECT_NEAR(db(restored / full), 0.0, 0.5) << "on the air";
    // Alone these come within about 30 ms; a loaded machine delays the ramp's steps and the tap's
    // receiver, so the bounds leave room for that, not for a wrong ramp time.
    EXPECT_NEAR(attack, 300, 120) << "on the air";
    EXPECT_NEAR(release, 700, 180) << "on the air";
    const double voice_ducked = level(x, r - kRate / 2, r, kVoiceHz);
    std::printf("[figures] voice while the music is ducked: %.4f\n", voice_ducked);
    EXPECT_NEAR(db(voice_ducked / voice), 0.0, 0.5) << "the voice is not ducked";
  }
  ok("microphone_stop");
}

// A click from the microphone reaches the programme (the LIVE tap) within the ring's latency cap plus
// the device buffers: the capture fragment and one render period of the master output.
TEST_F(MicrophonePulse, ClickReachesTheAirWithinTheCapPlusTheDeviceBuffers) {
  test::PipeSource clicker(*server, "clicker", 48000, 0, 0.0);
  play_music();
  test::LiveTap air(app->states.get<AudioEngine>());
  Json started = ok("microphone_start", {{"deviceName", input_named("clicker")}});
  ASSERT_TRUE(started["active"]) << started.dump();
  size_t m = mark(air);
  settle(air, m, 3000ms);  // the sink's latency settles
  std::vector<double> latencies;
  for (int k = 0; k < 7; ++k) {
    const size_t from = air.frames();
    const auto sent = clicker.click();
    ASSERT_TRUE(air.wait_for_frames(from + kRate / 2, 5s));
    const auto s = air.samples();
    double latency = -1;
    // The music (0.3) stays below the threshold; the click (0.9 × gain 1) does not.
    for (size_t f = from; f < s.size() / 2; ++f)
      if (s[2 * f] > 0.6f) {
        if (auto at = air.arrival_of(f)) latency = std::chrono::duration<double, std::milli>(*at - sent).count();
        break;
      }
    latencies.push_back(latency);
    std::this_thread::sleep_for(300ms);
  }
  ok("microphone_stop");
  std::sort(latencies.begin(), latencies.end());
  // The cap (3,675 samples, 83.3 ms) plus the device buffers: the capture fragment (20 ms) and the
  // master output's buffer (80 ms), within which the render thread pulls the programme.
  const double bound = 3675.0 / 44.1 + 20 + 80;
  std::printf("[figures] microphone to air, %zu clicks: min %.1f ms, median %.1f ms, max %.1f ms (bound %.1f ms)\n",
              latencies.size(), latencies.front(), latencies[latencies.size() / 2], latencies.back(), bound);
  EXPECT_GT(latencies.front(), 0) << "every click arrived";
  EXPECT_LT(latencies[latencies.size() / 2], bound);
}

// The sound server's own sample formats: each opens in the device's format, 24-bit integer is refused.
TEST_F(MicrophonePulse, TheServersSampleFormats) {
  struct Case {
    const char* pa;
    const char* format;
    bool accepted;
  };
  for (Case c : {Case{"u8", "U8", true}, Case{"s16le", "I16", true}, Case{"s32le", "I32", true},
                 Case{"float32le", "F32", true}, Case{"s24le", "I24", false}}) {
    test::PipeSource source(*server, std::string("fmt_") + c.pa, 32000, 0, 0.0, c.pa);
    Reply r = call("microphone_start", {{"deviceName", input_named(std::string("fmt_") + c.pa)}});
    EXPECT_EQ(r.ok, c.accepted) << c.pa << ": " << r.text;
    if (c.accepted) {
      Json st = Json::parse(r.text);
      EXPECT_TRUE(st["active"]) << c.pa;
      EXPECT_EQ(st["sampleRateHz"], 32000) << c.pa;
    } else {
      EXPECT_EQ(r.text, std::string("Формат микрофона ") + c.format + " пока не поддерживается");
    }
    ok("microphone_stop");
  }
}

TEST_F(MicrophonePulse, RemovedInputEndsTheMicrophoneWithItsTextWhileTheMusicPlaysOn) {
  server->add_sine_source("mic_unplug", 1500, 48000);
  auto cap = live_capture("studio_out");
  play_music();
  ASSERT_TRUE(ok("microphone_start", {{"deviceName", input_named("mic_unplug")}})["active"]);
  size_t m = mark(*cap);
  settle(*cap, m, 2000ms);
  server->remove_source("mic_unplug");
  Json st;
  const auto deadline = Clock::now() + 5s;
  do {
    std::this_thread::sleep_for(50ms);
    st = ok("microphone_status");
  } while (st["active"] && Clock::now() < deadline);
  EXPECT_FALSE(st["active"]);
  ASSERT_TRUE(st["error"].is_string());
  const std::string error = st["error"];
  std::printf("[figures] unplugged microphone: \"%s\"\n", error.c_str());
  EXPECT_TRUE(error.rfind("Ошибка микрофона: ", 0) == 0 ||
              error == "Микрофон отключён устройством. Проверьте подключение и включите его снова.")
      << error;
  // What the monitor carries follows the engine by the sound server's latency, which grows on a busy
  // machine: the music is read again, half a second at a time, until it is back at its level.
  double music_db = 0, voice = 0;
  const auto until = Clock::now() + 20s;
  do {
    m = mark(*cap);
    settle(*cap, m, 500ms);
    auto s = cap->samples();
    music_db = db(amplitude(s, m, m + kRate / 2, kMusicHz) / kMusicAmp);
    voice = amplitude(s, m, m + kRate / 2, 1500);
  } while ((std::abs(music_db) > 0.5 || voice >= 0.002) && Clock::now() < until);
  EXPECT_NEAR(music_db, 0.0, 0.5) << "the music plays on";
  EXPECT_LT(voice, 0.002) << "the voice is gone";
  EXPECT_EQ(ok("audio_status")["state"], "playing");
}

TEST_F(MicrophonePulse, TestIsHeardOnPhonesOnlyAndEndsWithoutKeepAlive) {
  auto studio = live_capture("studio_out");
  auto phones = live_capture("phones_out");
  play_music();
  const Json settings = {{"gain", 1.5},        {"monitorVolume", 0.8}, {"voiceActive", true},
                         {"musicPercent", 25}, {"attackMs", 300},      {"releaseMs", 700}};
  test::PipeSource test_source(*server, "voice44", 44100, 700, 0.5);
  Json st = ok("microphone_test_start",
               {{"inputDevice", input_named("voice44")}, {"outputDevice", "Phones_Out"}, {"settings", settings}});
  ASSERT_TRUE(st["active"]) << st.dump();
  const auto started = Clock::now();
  size_t m = mark(*phones);
  settle(*phones, m, 2500ms);
  const size_t ms = mark(*studio), mp = mark(*phones);
  settle(*phones, mp, 1000ms);
  settle(*studio, ms, 1000ms);
  auto p = phones->samples();
  auto s = studio->samples();
  const double on_phones = level(p, mp, mp + kRate, 700);
  const double on_studio = amplitude(s, ms, ms + kRate, 700);
  std::printf("[figures] microphone test: 700 Hz on Phones_Out %.4f, on Studio_Out %.6f\n", on_phones, on_studio);
  // 0.5 from the microphone × gain 1.5 × the voice player's 0.5 × monitorVolume 0.8.
  EXPECT_NEAR(db(on_phones / (0.5 * 1.5 * 0.4)), 0.0, 0.5);
  EXPECT_LT(on_studio, 0.001);
  // No status poll from here on: the watchdog ends the test after 5 s without keep-alive.
  auto& test_state = app->states.get<MicrophoneTestEngine>();
  while (test_state.lock()->running() && Clock::now() - started < 10s) std::this_thread::sleep_for(50ms);
  const double ended = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("[figures] microphone test without keep-alive ended after %.2f s\n", ended);
  EXPECT_GE(ended, 5.0);
  EXPECT_LT(ended, 6.6);
  m = mark(*phones);
  settle(*phones, m, 500ms);  // what the sink still held
  m = mark(*phones);
  settle(*phones, m, 500ms);
  p = phones->samples();
  EXPECT_LT(amplitude(p, m, m + kRate / 2, 700), 0.001) << "the headphones are silent";
  EXPECT_FALSE(ok("microphone_test_status")["active"]);

  // Running again, then the on-air microphone starts: the test is stopped first.
  ASSERT_TRUE(ok("microphone_test_start", {{"outputDevice", "Phones_Out"}, {"settings", settings}})["active"]);
  ASSERT_TRUE(ok("microphone_start", {{"deviceName", input_named("silent_mic")}})["active"]);
  EXPECT_FALSE(test_state.lock()->running());
  EXPECT_FALSE(ok("microphone_test_status")["active"]);
  ok("microphone_stop");
}

// The test's music on the headphones: lowered to musicPercent while the voice is open, back when it
// closes; a status poll every 250 ms keeps the test alive.
TEST_F(MicrophonePulse, TestMusicIsDuckedUnderTheVoiceOnThePhones) {
  auto phones = live_capture("phones_out");
  test::PipeSource test_source(*server, "voice_duck", 44100, 700, 0.5);
  Json settings = {{"gain", 1.0},        {"monitorVolume", 1.0}, {"voiceActive", false},
                   {"musicPercent", 25}, {"attackMs", 200},      {"releaseMs", 400}};
  ASSERT_TRUE(ok("microphone_test_start", {{"inputDevice", input_named("voice_duck")},
                                           {"outputDevice", "Phones_Out"},
                                           {"musicPath", music},
                                           {"settings", settings}})["active"]);
  auto keep_alive = [&](std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
      EXPECT_TRUE(ok("microphone_test_status")["active"]);
      std::this_thread::sleep_for(250ms);
    }
  };
  // Each level is read until it has settled (underrun blocks left out); the status poll that keeps the
  // test alive goes on from a thread of its own while the capture is read.
  const auto settled = [&](double hz, const std::function<bool(double)>& moved) {
    std::atomic<bool> done{false};
    std::thread poll([&] {
      while (!done) {
        EXPECT_TRUE(ok("microphone_test_status")["active"]);
        std::this_thread::sleep_for(250ms);
      }
    });
    auto r = test::settled_level(*phones, hz, moved, 0.005, 15s);
    done = true;
    poll.join();
    return r;
  };
  keep_alive(2500ms);
  // The music player's volume is 0.5 × monitorVolume.
  const auto open = settled(kMusicHz, nullptr);
  const double open_music = open.level;
  size_t m = mark(*phones);
  keep_alive(1000ms);
  const double closed_voice = amplitude(phones->samples(), m, m + kRate, 700);
  settings["voiceActive"] = true;
  ok("microphone_test_configure", {{"settings", settings}});
  const auto ducked = settled(kMusicHz, [&](double v) { return v < open_music * 0.6; });
  const auto voice = settled(700, nullptr);
  const double ducked_music = ducked.level, open_voice = voice.level;
  settings["voiceActive"] = false;
  ok("microphone_test_configure", {{"settings", settings}});
  const auto back = settled(kMusicHz, [&](double v) { return v > ducked_music * 1.6; });
  const double back_music = back.level;
  std::printf(
      "[figures] test music on Phones_Out: %.4f, under the voice %.4f (%+.2f dB, asked %+.2f dB), after %.4f; "
      "voice closed %.4f, open %.4f\n",
      open_music, ducked_music, db(ducked_music / open_music), db(0.25), back_music, closed_voice, open_voice);
  EXPECT_NEAR(db(open_music / (kMusicAmp * 0.5)), 0.0, 0.5) << "read " << open.seen;
  EXPECT_NEAR(db(ducked_music / open_music), db(0.25), 0.5) << "read " << ducked.seen;
  EXPECT_NEAR(db(back_music / open_music), 0.0, 0.5) << "read " << back.seen;
  EXPECT_LT(closed_voice, 0.01);
  EXPECT_NEAR(db(open_voice / 0.25), 0.0, 0.5) << "read " << voice.seen;
  EXPECT_EQ(call("microphone_test_stop").text, "null");
}

}  // namespace
}  // namespace vz
