// The engine on a real sound server: a private PulseAudio daemon with null sinks; what the studio
// plays is recorded from the sink's monitor and measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "audio/engine.h"
#include "audio/file_gains.h"
#include "fixtures.h"
#include "platform/audio_io/null_backend.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using testing_audio::TempDir;
using testing_audio::tone_amplitude;

constexpr size_t kRate = 44100;

class PulseEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio_io::use_null_backend(false);
    server = new test::PulseServer({{"studio_a", "Studio A"}, {"studio_b", "Studio B"}});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { clear_file_gains_for_tests(); }
  void TearDown() override { engine.reset(); }

  Json st() { return Json::parse(serialize_audio_status(engine->status_snapshot())); }
  static Json js(const Result<AudioStatus>& a) {
    EXPECT_TRUE(a.ok()) << a.error_text();
    return a.ok() ? Json::parse(serialize_audio_status(a.value())) : Json();
  }
  // Polls the status every 50 ms (the command side advances fades on polls) until `done` holds for it,
  // within a generous bound; the last status read.
  Json poll_until(const std::function<bool(const Json&)>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Json s = st();
    while (!done(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      s = st();
    }
    return s;
  }
  // Waits until the track has played `ms` by the status's position, within a generous bound.
  void wait_played(uint64_t ms) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (st()["positionMs"].get<uint64_t>() < ms && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    EXPECT_GE(st()["positionMs"].get<uint64_t>(), ms) << "the track does not play";
  }
  // The capture's samples without the blocks of silence that underruns of a loaded machine leave in it.
  static std::vector<float> gap_free(const test::MonitorCapture& cap) {
    size_t dropped = 0;
    auto x = test::without_gaps(cap.samples(), 2, 64, &dropped);
    if (dropped > 0) std::printf("[figures] %zu frames of underrun left out of the capture\n", dropped);
    return x;
  }
  // Amplitudes of `freq` in 20 ms windows of channel 0.
  static std::vector<double> envelope(const std::vector<float>& s, double freq) {
    std::vector<double> out;
    const size_t w = kRate / 50;
    for (size_t i = 0; (i + 1) * w * 2 <= s.size(); ++i) out.push_back(tone_amplitude(s, i * w, (i + 1) * w, freq));
    return out;
  }
  // The same on the sound server's timeline, which is the clock the gains move by: a window that holds
  // part of an underrun block is not a measurement (NaN), and each other one is the middle one of itself
  // and its measured neighbours, so that a window spoilt at the edge of such a block does not count either.
  static std::vector<double> timed_envelope(const std::vector<float>& s, double freq) {
    std::vector<double> raw = envelope(s, freq);
    const size_t w = kRate / 50;
    for (auto [from, to] : test::gaps(s, 2))
      for (size_t i = from / w; i < raw.size() && i * w < to; ++i) raw[i] = std::nan("");
    std::vector<double> out(raw.size(), std::nan(""));
    for (size_t i = 0; i < raw.size(); ++i) {
      if (std::isnan(raw[i])) continue;
      std::vector<double> around{raw[i]};
      if (i > 0 && !std::isnan(raw[i - 1])) around.push_back(raw[i - 1]);
      if (i + 1 < raw.size() && !std::isnan(raw[i + 1])) around.push_back(raw[i + 1]);
      out[i] = around.size() == 3 ? test::median(around) : raw[i];
    }
    return out;
  }
  // First window index from `from` whose amplitude crosses `level` upwards (or downwards).
  // Windows that are not a measurement (NaN) are passed over.
  static long crossing(const std::vector<double>& env, double level, bool rising, size_t from = 0) {
    std::optional<double> before;
    for (size_t i = from; i < env.size(); ++i) {
      if (std::isnan(env[i])) continue;
      if (before && (rising ? (*before < level && env[i] >= level) : (*before > level && env[i] <= level)))
        return static_cast<long>(i);
      before = env[i];
    }
    return -1;
  }
  // A monitor capture that is already delivering (parec takes a while to start).
  static std::unique_ptr<test::MonitorCapture> live_capture(const std::string& sink) {
    auto cap = server->capture(sink);
    EXPECT_TRUE(cap->wait_for_frames(kRate / 20, 10s)) << server->log();
    return cap;
  }
  // The window `i`, or the nearest measured one within two windows of it.
  static double at(const std::vector<double>& env, long i) {
    for (long d : {0L, -1L, 1L, -2L, 2L}) {
      const long k = i + d;
      if (k >= 0 && static_cast<size_t>(k) < env.size() && !std::isnan(env[k])) return env[k];
    }
    return -1.0;
  }

  static test::PulseServer* server;
  std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
  TempDir dir;
};
test::PulseServer* PulseEngineTest::server = nullptr;

// Underrun blocks are taken out of a capture: runs of silent frames between sounds, from 64 frames on;
// a shorter run, silence in one channel only and the silence before and after stay.
TEST(CaptureGaps, UnderrunBlocksBetweenSoundsAreTakenOut) {
  auto frames = [](std::initializer_list<std::pair<float, size_t>> runs) {
    std::vector<float> x;
    for (auto [v, n] : runs)
      for (size_t i = 0; i < n; ++i) x.insert(x.end(), {v, v});
    return x;
  };
  struct Case {
    std::vector<float> in, out;
    size_t dropped;
  };
  std::vector<float> one_channel = frames({{0.5f, 10}});
  for (size_t i = 0; i < 100; ++i) one_channel.insert(one_channel.end(), {0.0f, 0.2f});
  const Case cases[] = {
      {frames({{0.5f, 10}, {0.0f, 64}, {0.3f, 5}}), frames({{0.5f, 10}, {0.3f, 5}}), 64},
      {frames({{0.5f, 10}, {0.0f, 63}, {0.3f, 5}}), frames({{0.5f, 10}, {0.0f, 63}, {0.3f, 5}}), 0},
      {frames({{0.0f, 100}, {0.5f, 3}, {0.0f, 200}, {0.5f, 3}, {0.0f, 100}}),
       frames({{0.0f, 100}, {0.5f, 6}, {0.0f, 100}}), 200},
      {one_channel, one_channel, 0},
      {frames({{0.0f, 500}}), frames({{0.0f, 500}}), 0},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    size_t dropped = 99;
    EXPECT_EQ(test::without_gaps(cases[k].in, 2, 64, &dropped), cases[k].out) << k;
    EXPECT_EQ(dropped, cases[k].dropped) << k;
  }
}

TEST_F(PulseEngineTest, PlaysAGeneratedWavThatTheMonitorHears) {
  auto wav = testing_audio::sine_wav(dir, "tone.wav", 440, 0.5f, 2.0);
  auto cap = live_capture("studio_a");
  Json s = js(engine->play(wav, false, std::nullopt, std::nullopt));
  EXPECT_EQ(s["state"], "playing");
  EXPECT_TRUE(s["masterBusReady"]);
  EXPECT_EQ(engine->output_device_name().value_or(""), "Studio A");
  // Played out, then what the sound server still held.
  const Json done = poll_until([](const Json& s) { return s["state"] == "ended"; });
  EXPECT_EQ(done["state"], "ended") << done.dump();
  ASSERT_TRUE(cap->wait_for_frames(cap->frames() + kRate / 2, 10s));
  auto audio = gap_free(*cap);
  auto env = envelope(audio, 440);
  // Windows that carry the tone: about 2 s of them, at 0.5.
  std::vector<double> sounding;
  for (double v : env)
    if (v > 0.05) sounding.push_back(v);
  ASSERT_GT(sounding.size(), 80u) << "the tone never reached the monitor";
  EXPECT_LE(sounding.size(), 102u) << "longer than the file";
  std::nth_element(sounding.begin(), sounding.begin() + sounding.size() / 2, sounding.end());
  EXPECT_NEAR(sounding[sounding.size() / 2], 0.5, 0.03);
  // Both channels carry it.
  auto right = envelope(std::vector<float>(audio.begin() + 1, audio.end()), 440);
  EXPECT_GT(std::count_if(right.begin(), right.end(), [](double v) { return v > 0.45; }), 70);
  EXPECT_EQ(st()["state"], "ended");
  EXPECT_GT(st()["positionMs"].get<uint64_t>(), 1900u);
}

TEST_F(PulseEngineTest, CrossfadeGainCurvesInTheCapture) {
  auto a = testing_audio::sine_wav(dir, "a.wav", 440, 0.4f, 8.0);
  auto b = testing_audio::sine_wav(dir, "b.wav", 1000, 0.4f, 8.0);
  js(engine->play(a, false, std::nullopt, std::nullopt));
  wait_played(300);
  auto cap = live_capture("studio_a");
  ASSERT_TRUE(cap->wait_for_frames(kRate / 2, 10s));
  Json s = js(engine->crossfade(b, 2000, 1000, 1000, std::nullopt, std::nullopt));
  EXPECT_TRUE(s["transitioning"]);
  s = poll_until([](const Json& s) { return !s["transitioning"].get<bool>(); });
  EXPECT_FALSE(s["transitioning"]) << s.dump();
  EXPECT_EQ(s["currentPath"], b);
  ASSERT_TRUE(cap->wait_for_frames(kRate * 3, 10s));
  auto audio = cap->samples();
  auto out_env = timed_envelope(audio, 440);
  auto in_env = timed_envelope(audio, 1000);
  // The incoming fade-in is a straight line from 0 to 0.4 over 1,000 ms (50 windows).
  long t10 = crossing(in_env, 0.04, true, 10), t90 = crossing(in_env, 0.36, true, 10);
  ASSERT_GT(t10, 0);
  ASSERT_GT(t90, t10);
  EXPECT_NEAR(t90 - t10, 40, 5) << "fade-in slope";
  const long t0 = t10 - 5;  // start of the crossfade
  EXPECT_NEAR(at(out_env, t0 + 40), 0.4, 0.03) << "outgoing keeps full gain until the fade-out";
  EXPECT_NEAR(at(out_env, t0 + 75), 0.2, 0.05) << "half-way down its fade-out";
  EXPECT_LT(at(out_env, t0 + 105), 0.02) << "gone at the end of the overlap";
  EXPECT_NEAR(at(in_env, t0 + 75), 0.4, 0.03);
  EXPECT_NEAR(at(in_env, t0 + 25), 0.2, 0.05);
}

TEST_F(PulseEngineTest, FadeStopFadesThenStops) {
  auto a = testing_audio::sine_wav(dir, "f.wav", 440, 0.5f, 8.0);
  js(engine->play(a, false, std::nullopt, std::nullopt));
  wait_played(300);
  auto cap = live_capture("studio_a");
  ASSERT_TRUE(cap->wait_for_frames(kRate / 2, 10s));
  Json s = Json::parse(serialize_audio_status(engine->fade_stop(1000)));
  EXPECT_EQ(s["state"], "stopping");
  s = poll_until([](const Json& s) { return s["state"] != "stopping"; });
  EXPECT_EQ(s["state"], "stopped") << s.dump();
  EXPECT_TRUE(s["masterBusReady"]);
  ASSERT_TRUE(cap->wait_for_frames(kRate * 2, 10s));
  auto env = timed_envelope(cap->samples(), 440);
  // The first windows of a capture may hold the monitor's start-up; look after 300 ms.
  long t90 = crossing(env, 0.45, false, 15), t10 = crossing(env, 0.05, false, 15);
  ASSERT_GT(t90, 0);
  ASSERT_GT(t10, t90);
  EXPECT_NEAR(t10 - t90, 40, 5) << "a linear fade over 1,000 ms";
  EXPECT_NEAR(at(env, (t90 + t10) / 2), 0.25, 0.04);
  EXPECT_LT(at(env, t10 + 10), 0.005);
}

TEST_F(PulseEngineTest, VolumeAndMonitorVolume) {
  auto a = testing_audio::sine_wav(dir, "v.wav", 440, 0.5f, 8.0);
  js(engine->play(a, false, std::nullopt, std::nullopt));
  wait_played(300);
  struct Case {
    float volume;
    float monitor;
    double expect;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 0.5}, {0.5f, 1.0f, 0.25}, {1.5f, 1.0f, 0.75}, {1.0f, 0.5f, 0.25}, {0.0f, 1.0f, 0.0}};
  for (const auto& c : cases) {
    engine->set_volume(c.volume);
    engine->set_monitor_volume(c.monitor);
    // Read from a capture started after the change, until the level has settled.
    auto cap = live_capture("studio_a");
    const auto heard = test::settled_level(*cap, 440);
    EXPECT_TRUE(heard.settled) << "volume " << c.volume << " monitor " << c.monitor << ": " << heard.seen;
    EXPECT_NEAR(heard.level, c.expect, 0.02)
        << "volume " << c.volume << " monitor " << c.monitor << "; read " << heard.seen;
  }
}

TEST_F(PulseEngineTest, OutputChoiceGateAndVanishedDevice) {
  const std::string busy =
      "Сначала остановите запись, LIVE, микрофон и захват/возвраты звонков, затем смените устройство вывода";
  auto a = testing_audio::sine_wav(dir, "o.wav", 440, 0.5f, 20.0);
  js(engine->play(a, false, std::nullopt, std::nullopt));
  auto [tx, rx] = make_pcm_channel(kBroadcastChannelChunks);
  engine->live_tap().tap()->install(std::move(tx));  // LIVE runs
  auto refused = engine->select_output_device(std::string("Studio B"));
  EXPECT_EQ(refused.error_text(), busy);
  wait_played(300);
  {
    auto cap = live_capture("studio_a");
    const auto heard = test::settled_level(*cap, 440);
    EXPECT_NEAR(heard.level, 0.5, 0.03) << "playout goes on; read " << heard.seen;
  }
  PcmChunk chunk;
  EXPECT_EQ(rx.recv(chunk, 10s), PcmRecv::Chunk) << "the LIVE tap carries the programme";
  engine->live_tap().tap()->detach();

  Json s = js(engine->select_output_device(std::string("Studio B")));
  EXPECT_EQ(s["outputDevice"], "Studio B");
  EXPECT_FALSE(s["masterBusReady"]);
  js(engine->play(a, false, std::nullopt, std::nullopt));
  EXPECT_EQ(engine->output_device_name().value_or(""), "Studio B");
  wait_played(300);
  {
    auto cap_b = live_capture("studio_b");
    auto cap_a = live_capture("studio_a");
    const auto on_b = test::settled_level(*cap_b, 440);
    const auto on_a = test::settled_level(*cap_a, 440);
    EXPECT_NEAR(on_b.level, 0.5, 0.03) << "read " << on_b.seen;
    EXPECT_LT(on_a.level, 0.01) << "read " << on_a.seen;
  }
  engine->stop();
  server->remove_sink("studio_b");
  auto failed = engine->play(a, false, std::nullopt, std::nullopt);
  EXPECT_EQ(failed.error_text(), "Выбранное аудиоустройство не найдено");
  EXPECT_EQ(engine->select_output_device(std::string("Studio B")).error_text(),
            "Выбранное аудиоустройство больше недоступно");
  EXPECT_FALSE(st()["masterBusReady"]);
  server->add_sink({"studio_b", "Studio B"});
  js(engine->select_output_device(std::nullopt));
}

TEST_F(PulseEngineTest, CartFiredTwiceTogglesAndDucksTheMusic) {
  auto music = testing_audio::sine_wav(dir, "music.wav", 440, 0.4f, 10.0);
  auto jingle = testing_audio::sine_wav(dir, "jingle.wav", 1000, 0.4f, 5.0);
  js(engine->play(music, false, std::nullopt, std::nullopt));
  wait_played(300);
  auto cap = live_capture("studio_a");
  ASSERT_TRUE(cap->wait_for_frames(kRate * 4 / 10, 10s));
  OverlayRequest cart;
  cart.id = "pad-1";
  cart.path = jingle;
  cart.ducking_db = -12.0f;
  cart.fade_in_ms = 500;
  cart.fade_out_ms = 2000;
  cart.duck_attack_ms = 400;
  cart.duck_release_ms = 600;
  Json s = js(engine->toggle_cart(cart));
  EXPECT_EQ(s["activeOverlayIds"], Json::array({"pad-1"}));
  // Pressed again once the capture has held the jingle at its full level for a second (the attack has
  // ended by then).
  auto full_windows = [&] {
    const auto j = timed_envelope(cap->samples(), 1000);
    return std::count_if(j.begin(), j.end(), [](double v) { return v >= 0.36; });
  };
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (full_windows() < 50 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_GE(full_windows(), 50) << "the jingle did not play at its level for a second";
  s = js(engine->toggle_cart(cart));  // second press: stop over min(2000, 500) ms
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"pad-1"}));
  const size_t stopped_at = cap->frames();
  s = poll_until([](const Json& s) { return !s["overlaying"].get<bool>() && s["musicDuckingGain"] == 1.0; });
  EXPECT_FALSE(s["overlaying"]) << s.dump();
  EXPECT_FLOAT_EQ(s["musicDuckingGain"].get<float>(), 1.0f);
  // The stop fade (500 ms) and the release (600 ms), then a little more.
  ASSERT_TRUE(cap->wait_for_frames(stopped_at + kRate * 2, 10s));
  auto audio = cap->samples();
  auto m = timed_envelope(audio, 440), j = timed_envelope(audio, 1000);
  long j10 = crossing(j, 0.04, true, 10), j90 = crossing(j, 0.36, true, 10);
  ASSERT_GT(j10, 0);
  ASSERT_GT(j90, j10);
  EXPECT_NEAR(j90 - j10, 20, 4) << "500 ms fade-in";
  const long t0 = j10 - 2;
  const double duck = std::pow(10.0, -12.0 / 20.0);
  EXPECT_NEAR(at(m, t0 + 10), 0.4 * (1 - (1 - duck) * 0.5), 0.05) << "half-way through the 400 ms attack";
  EXPECT_NEAR(at(m, t0 + 40), 0.4 * duck, 0.02) << "music ducked to -12 dB";
  EXPECT_NEAR(at(j, t0 + 40), 0.4, 0.03);
  long s90 = crossing(j, 0.36, false, t0 + 30), s10 = crossing(j, 0.04, false, t0 + 30);
  ASSERT_GT(s90, 0);
  ASSERT_GT(s10, s90);
  EXPECT_NEAR(s10 - s90, 20, 4) << "stop fade capped at 500 ms";
  const long stop = s90 - 2;
  EXPECT_NEAR(at(m, stop + 15), 0.4 * (duck + (1 - duck) * 0.5), 0.05) << "half-way through the release";
  EXPECT_NEAR(at(m, stop + 40), 0.4, 0.02) << "music back after the release";
}

}  // namespace
}  // namespace vz
