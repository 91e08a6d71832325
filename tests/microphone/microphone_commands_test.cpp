// The eight microphone commands through the dispatcher, on the null backend: arguments, the window
// rule, the exclusion of test and on-air microphone, the keep-alive and run limits, poisoned states.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/engine.h"
#include "audio/pcm_tap.h"
#include "microphone/microphone_engine.h"
#include "microphone/microphone_test.h"
#include "platform/audio_io/null_backend.h"
#include "support/studio_commands.h"

namespace vz {
namespace {

namespace aio = audio_io;
using namespace std::chrono_literals;

// The defaults are valid settings, so a test can push one value out of range and know that this
// value alone causes the refusal.
Json settings_json(double gain = 1.0, double percent = 25, uint64_t attack = 300) {
  return {{"gain", gain},       {"monitorVolume", 0.5}, {"voiceActive", true}, {"musicPercent", percent},
          {"attackMs", attack}, {"releaseMs", 700}};
}

class MicrophoneCommands : public ::testing::Test {
 protected:
  // The null backend and its devices are in place before the states are registered, so the engines
  // find only these devices. The final true marks a default device: with no name given, the
  // microphone is "Mic" and the master bus plays on "Studio".
  void SetUp() override {
    aio::use_null_backend(true);
    aio::clear_null_devices();
    studio = aio::NullOutputDevice::add("Studio", {44100, 2, aio::SampleFormat::F32}, true);
    phones = aio::NullOutputDevice::add("Наушники", {44100, 2, aio::SampleFormat::F32}, false);
    mic = aio::NullInputDevice::add("Mic", {48000, 1, aio::SampleFormat::I16}, true);
    app = std::make_unique<AppContext>();
    register_managed_states(app->states);
  }
  void TearDown() override {
    // The engines go first, so they can close their streams while the null devices and the backend
    // are still there.
    app.reset();
    aio::clear_null_devices();
    aio::use_null_backend(false);
  }

  // For refusals and exact texts: it hands back the raw reply and lets a test choose the calling
  // window. The helper below is for calls that are expected to succeed.
  Reply call(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    return test::call_command(*app, name, std::move(args), 5s, window);
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return test::command_ok(*app, name, std::move(args), 5s);
  }
  Json start_test(Json extra = Json::object()) {
    Json args = {{"outputDevice", "Наушники"}, {"settings", settings_json()}};
    // Keys in extra replace the defaults of the same name or are added to them, as musicPath is.
    for (auto& [k, v] : extra.items()) args[k] = v;
    return ok("microphone_test_start", args);
  }
  // The three limits are, in order, the time allowed without a keep-alive, the longest run, and
  // the interval of the watchdog. The tests set them before they start a microphone test.
  void limits(MicrophoneTestLimits l) { app->states.get<MicrophoneTestEngine>().lock()->set_limits(l); }

  std::shared_ptr<aio::NullOutputDevice> studio, phones;
  std::shared_ptr<aio::NullInputDevice> mic;
  std::unique_ptr<AppContext> app;
};

TEST_F(MicrophoneCommands, StartOpensTheMasterBusAndFeedsTheEnginesRing) {
  // An empty device name selects the default input; the answer then reports the name actually used
  // and that device's own rate and channel count.
  Reply started = call("microphone_start", {{"deviceName", ""}});
  EXPECT_EQ(started.text,
            R"({"active":true,"inputDevice":"Mic","leftLevel":0.0,"rightLevel":0.0,"error":null,"volume":1.0,)"
            R"("routedToMaster":true,"droppedFrames":0,"sampleRateHz":48000,"channels":1})");
  EXPECT_TRUE(studio->has_stream());
  {
    // The block ends the lock on the engine before the next command is sent; a command that needs
    // the same engine would otherwise wait for this very thread.
    auto engine = app->states.get<AudioEngine>().lock();
    EXPECT_TRUE(engine->voice_ring()->active());
    EXPECT_TRUE(engine->bus_used_beyond_playout());
  }
  // While the microphone feeds the bus the output device stays.
  Reply moved = call("audio_select_output", {{"deviceName", "Наушники"}});
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.text,
            "Сначала остановите запись, LIVE, микрофон и захват/возвраты звонков, затем смените устройство вывода");
  EXPECT_FALSE(ok("microphone_stop")["active"]);
  EXPECT_FALSE(app->states.get<AudioEngine>().lock()->voice_ring()->active());
  // After the stop the status still names the last input used.
  EXPECT_EQ(ok("microphone_status")["inputDevice"], "Mic");
}

// The master output carries the monitor sample, the music alone: the presenter's voice goes to the
// programme (recording and LIVE taps) and never back into the studio's own output.
TEST_F(MicrophoneCommands, VoiceGoesToTheProgrammeNotToTheMonitorOutput) {
  ok("microphone_set_volume", {{"volume", 0.5}});
  ok("microphone_start");
  // The channel is emptied only after the loop below, so it has to hold the output of the whole
  // run.
  auto [tx, rx] = make_pcm_channel(kBroadcastChannelChunks);
  app->states.get<AudioEngine>().lock()->live_tap().tap()->install(std::move(tx));
  // 0.8 DC at 48 kHz: after the pre-roll and the fade-in the programme carries 0.8 × 0.5.
  std::vector<int16_t> block(480, static_cast<int16_t>(0.8 * 32768));
  std::vector<float> out;
  // Each turn moves 10 ms on both sides: 480 frames in at 48 kHz and 441 frames out at 44.1 kHz.
  // Capture and output keep step, and 200 turns make 2 s.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(mic->push(block.data(), block.size()));
    auto r = studio->render(441);
    out.insert(out.end(), r.begin(), r.end());
  }
  std::vector<int16_t> air;
  PcmChunk chunk;
  while (rx.try_recv(chunk) == PcmRecv::Chunk) air.insert(air.end(), chunk.data(), chunk.data() + chunk.size());
  // At least 1.6 s must have reached the tap, which also guarantees that the index used next
  // exists: 2 × 441 × 150 is the left sample at 1.5 s, well after the fade-in.
  ASSERT_GE(air.size(), 2u * 441 * 160);
  EXPECT_NEAR(air[2 * 441 * 150] / 32767.0, 0.4, 1e-3);
  EXPECT_NEAR(air[2 * 441 * 150 + 1] / 32767.0, 0.4, 1e-3);
  // Exactly zero and not merely small: no music plays, so any trace of the voice in the monitor
  // would show.
  EXPECT_EQ(out[2 * 441 * 150], 0.0f);
}

TEST_F(MicrophoneCommands, TestVoiceIsHeardOnTheHeadphones) {
  Json s = start_test();
  ASSERT_TRUE(s["active"]);
  std::vector<int16_t> block(480, static_cast<int16_t>(0.5 * 32768));
  // The constant 0.5 goes in, and the monitor volume 0.5 acts as its square: 0.5 × 0.25 = 0.125 is
  // expected at 1.5 s. A volume applied linearly would give 0.25.
  std::vector<float> out;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(mic->push(block.data(), block.size()));
    auto r = phones->render(441);
    out.insert(out.end(), r.begin(), r.end());
  }
  // gain 1, monitor volume 0.5 × 0.5.
  EXPECT_NEAR(out[2 * 441 * 150], 0.5f * 0.25f, 1e-3);
}

TEST_F(MicrophoneCommands, VolumeArgumentsAndRange) {
  // Both ends of the range are allowed, and whole numbers are accepted where a fraction could
  // stand.
  EXPECT_EQ(ok("microphone_set_volume", {{"volume", 2}})["volume"], 2.0);
  EXPECT_EQ(ok("microphone_set_volume", {{"volume", 0}})["volume"], 0.0);
  // 1e39 is more than a 32-bit float can hold, and it must still get the ordinary range text.
  for (Json bad : {Json(2.01), Json(-0.01), Json(1e39)}) {
    Reply r = call("microphone_set_volume", {{"volume", bad}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Громкость микрофона должна быть от 0 до 200%") << bad.dump();
  }
  Reply r = call("microphone_set_volume", {{"volume", "1"}});
  EXPECT_FALSE(r.ok);
  // rfind with position 0 tests for a prefix. Only the part that names the argument and the
  // command is fixed here; the parser's own wording after it is left open.
  EXPECT_EQ(r.text.rfind("invalid args `volume` for command `microphone_set_volume`: ", 0), 0u) << r.text;
  r = call("microphone_start", {{"deviceName", 5}});
  EXPECT_EQ(r.text.rfind("invalid args `deviceName`", 0), 0u) << r.text;
  r = call("microphone_test_start", {{"outputDevice", "Наушники"}, {"settings", "loud"}});
  EXPECT_EQ(r.text.rfind("invalid args `settings` for command `microphone_test_start`: ", 0), 0u) << r.text;
  r = call("microphone_test_configure", {{"settings", nullptr}}, "mixer");
  EXPECT_EQ(r.text.rfind("invalid args `settings`", 0), 0u) << "the frame reads before the window check";
  // Still 0.0 from the last accepted call: none of the refused values was stored. Neither the
  // volume calls nor the refused start opened the output.
  EXPECT_EQ(ok("microphone_status")["volume"], 0.0);
  EXPECT_FALSE(studio->has_stream());
}

TEST_F(MicrophoneCommands, TestCodes) {
  // The arguments are all valid, so the window is the only possible reason for the refusal.
  for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
           {"microphone_test_start", {{"outputDevice", "Наушники"}, {"settings", settings_json()}}},
           {"microphone_test_configure", {{"settings", settings_json()}}},
           {"microphone_test_status", Json::object()},
           {"microphone_test_stop", Json::object()}}) {
    Reply r = call(name, args, "mixer");
    EXPECT_EQ(r.text, "MIC_TEST_MAIN_WINDOW_ONLY") << name;
  }
  EXPECT_FALSE(phones->has_stream());
  // The second blank string is made of a no-break space, an em space and a tab, so trimming has to
  // know Unicode white space and not just ASCII.
  for (const char* blank : {"", "   ", "\u00a0\u2003\t"}) {
    Reply r = call("microphone_test_start", {{"outputDevice", blank}, {"settings", settings_json()}});
    EXPECT_EQ(r.text, "MIC_TEST_SELECT_HEADPHONES") << blank;
  }
  // Each sample breaks one limit: the music percentage, the attack time or the gain. No test is
  // running when configure is called, yet it answers with the settings error, so the settings are
  // checked first.
  for (Json s : {settings_json(1.0, 100.5), settings_json(1.0, 25, 10001), settings_json(2.5)}) {
    Reply r = call("microphone_test_start", {{"outputDevice", "Наушники"}, {"settings", s}});
    EXPECT_EQ(r.text, "MIC_TEST_INVALID_SETTINGS") << s.dump();
    r = call("microphone_test_configure", {{"settings", s}});
    EXPECT_EQ(r.text, "MIC_TEST_INVALID_SETTINGS") << s.dump();
  }
  // An on-air microphone blocks a new test. The other way round it differs: microphone_start ends
  // a running test, as the next test shows.
  ok("microphone_start");
  Reply r = call("microphone_test_start", {{"outputDevice", "Наушники"}, {"settings", settings_json()}});
  EXPECT_EQ(r.text, "MIC_TEST_HOST_ACTIVE");
  EXPECT_FALSE(phones->has_stream());
}

TEST_F(MicrophoneCommands, TestRunsOnTheHeadphonesAndMicrophoneStartStopsIt) {
  Json s = start_test({{"musicPath", ""}});
  EXPECT_TRUE(s["active"]);
  EXPECT_EQ(s["outputDevice"], "Наушники");
  EXPECT_TRUE(s["musicPath"].is_null()) << "an empty music path counts as absent";
  EXPECT_FALSE(s["routedToMaster"]);
  EXPECT_TRUE(phones->has_stream());
  EXPECT_FALSE(studio->has_stream());
  // The raw peak 0.6 at gain 2 reads 1.0.
  ok("microphone_test_configure", {{"settings", settings_json(2.0)}});
  std::vector<int16_t> block(480, static_cast<int16_t>(0.6 * 32768));
  ASSERT_TRUE(mic->push(block.data(), block.size()));
  // 0.6 × 2 = 1.2 is limited to 1.0. Nothing is rendered between the push and this call, so the
  // level is taken when the input arrives and does not wait for playback.
  EXPECT_EQ(ok("microphone_test_status")["leftLevel"], 1.0);

  Json on_air = ok("microphone_start");
  EXPECT_TRUE(on_air["active"]);
  Json t = ok("microphone_test_status");
  EXPECT_FALSE(t["active"]);
  EXPECT_TRUE(t["outputDevice"].is_null());
  EXPECT_FALSE(t["voiceActive"]);
  EXPECT_FALSE(phones->has_stream());
  EXPECT_TRUE(studio->has_stream());
  // The test has already been ended by microphone_start; stopping it again is no error and answers
  // null.
  EXPECT_TRUE(call("microphone_test_stop").text == "null");
}

TEST_F(MicrophoneCommands, AMissingMusicFileAnswersTheFileLayersTextAndNoTestRuns) {
  Reply r = call("microphone_test_start",
                 {{"outputDevice", "Наушники"}, {"musicPath", "/nonexistent/x.wav"}, {"settings", settings_json()}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("No such file"), std::string::npos) << r.text;
  // The music path is left out here, so the missing output is what fails. The next case has a
  // valid output and fails on the microphone instead.
  r = call("microphone_test_start", {{"outputDevice", "Нет такого"}, {"settings", settings_json()}});
  EXPECT_EQ(r.text, "Выход предпрослушивания отключён. Выберите доступные наушники.");
  mic->remove();
  r = call("microphone_test_start", {{"outputDevice", "Наушники"}, {"settings", settings_json()}});
  EXPECT_EQ(r.text, "Не найден микрофон по умолчанию");
  EXPECT_FALSE(phones->has_stream()) << "the headphone output is released again";
}

TEST_F(MicrophoneCommands, WatchdogEndsATestWithoutKeepAliveAndPollingEndsItAtTheRunLimit) {
  // With a run limit of 300 s, only the missing keep-alive can end this test within the 5 s of
  // waiting. The loop asks the device and not microphone_test_status, because a status call can
  // itself end an overdue test and would hide whether the watchdog did it.
  limits({std::chrono::seconds(1), std::chrono::seconds(300), 100ms});
  start_test();
  const auto t0 = std::chrono::steady_clock::now();
  while (phones->has_stream() && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[figures] keep-alive 1 s, watchdog every 100 ms: the test ended after %.2f s\n", after);
  EXPECT_FALSE(phones->has_stream());
  EXPECT_GE(after, 1.0);
  // The margin above 1 s covers one watchdog interval of 100 ms, the 20 ms steps of the loop and
  // delays of a busy machine.
  EXPECT_LT(after, 2.5);
  EXPECT_FALSE(ok("microphone_test_status")["active"]);

  limits({std::chrono::seconds(5), std::chrono::seconds(2), 5s});  // the watchdog sleeps: polls decide
  // The run limit of 2 s is shorter than the 5 s keep-alive, so it is the limit that must end this
  // test. The upper bound of 3.5 s also rules out the watchdog, whose interval is 5 s.
  start_test();
  const auto t1 = std::chrono::steady_clock::now();
  bool active = true;
  while (active && std::chrono::steady_clock::now() - t1 < 6s) {
    std::this_thread::sleep_for(250ms);
    active = ok("microphone_test_status")["active"];
  }
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  std::printf("[figures] run limit 2 s, polled every 250 ms: the test ended after %.2f s\n", ran);
  EXPECT_FALSE(active);
  EXPECT_GE(ran, 2.0);
  EXPECT_LT(ran, 3.5);
}

TEST_F(MicrophoneCommands, WatchdogEndsATestWhoseMicrophoneWasRemoved) {
  // The keep-alive of 5 s is longer than the 3 s the loop waits, so a stream closed in time must
  // have been closed because of the removed device.
  limits({std::chrono::seconds(5), std::chrono::seconds(300), 100ms});
  start_test();
  mic->remove();
  const auto t0 = std::chrono::steady_clock::now();
  while (phones->has_stream() && std::chrono::steady_clock::now() - t0 < 3s) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(phones->has_stream());
  Json s = ok("microphone_test_status");
  EXPECT_FALSE(s["active"]);
  // The reason stays readable after the test has ended, so the user interface can still show it on
  // its next status call.
  EXPECT_EQ(s["error"], "Ошибка микрофона: device removed");
}

TEST_F(MicrophoneCommands, PoisonedStatesAnswerTheirTexts) {
  app->states.get<MicrophoneEngine>().poison();
  for (const char* cmd : {"microphone_start", "microphone_stop", "microphone_status"})
    EXPECT_EQ(call(cmd).text, "Микрофонный движок недоступен") << cmd;
  EXPECT_EQ(call("microphone_set_volume", {{"volume", 1}}).text, "Микрофонный движок недоступен");
  // Starting a test needs the microphone engine as well, but reports its failure with the test's
  // own code instead of the engine's text.
  EXPECT_EQ(call("microphone_test_start", {{"outputDevice", "Наушники"}, {"settings", settings_json()}}).text,
            "MIC_TEST_BUSY");

  // A new context is built by hand for each part, so that the state poisoned before does not
  // affect the next one.
  TearDown();
  SetUp();
  app->states.get<MicrophoneTestEngine>().poison();
  // Going on air first has to stop a running test. If the test's state cannot be used, the start
  // fails there and the microphone stays off.
  EXPECT_EQ(call("microphone_start").text, "Локальная проверка микрофона недоступна");
  for (const char* cmd : {"microphone_test_status", "microphone_test_stop"}) EXPECT_EQ(call(cmd).text, "MIC_TEST_BUSY");
  EXPECT_EQ(call("microphone_test_configure", {{"settings", settings_json()}}).text, "MIC_TEST_BUSY");
  EXPECT_FALSE(ok("microphone_status")["active"]);

  TearDown();
  SetUp();
  // Fixes the order of steps in microphone_start: it ends the test, then turns to the audio
  // engine. When that second step fails, the test is not brought back.
  start_test();
  app->states.get<AudioEngine>().poison();
  EXPECT_EQ(call("microphone_start").text, "Аудиодвижок недоступен");
  EXPECT_FALSE(ok("microphone_test_status")["active"]) << "the test was stopped first";
  EXPECT_FALSE(ok("microphone_status")["active"]) << "the microphone is untouched";
}

}  // namespace
}  // namespace vz
