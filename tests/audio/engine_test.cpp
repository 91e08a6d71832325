// The engine and its commands on the null device backend: status JSON, playout, cue ranges, volumes,
// crossfade and fade stop, seeks, carts, output choice and its gate, argument refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/device_lists.h"
#include "audio/engine.h"
#include "audio/fade_math.h"
#include "audio/file_gains.h"
#include "audio/playout_deck.h"
#include "fixtures.h"
#include "ipc/dispatcher.h"
#include "platform/audio_io/null_backend.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using testing_audio::TempDir;

// Two tests compare the status reply with this text byte for byte: right after start-up, and again
// after a long list of refused commands. Key order and number spelling (1.0, not 1) therefore
// count, and a new status field has to be added here at the place where it is written out.
constexpr const char* kFreshStatus =
    R"({"state":"stopped","currentPath":null,"positionMs":0,"durationMs":0,"volume":1.0,)"
    R"("musicDuckingGain":1.0,"masterLeftLevel":0.0,"masterRightLevel":0.0,"masterClipping":false,)"
    R"("masterBusReady":false,"masterSampleRateHz":44100,"masterChannels":2,"recording":false,)"
    R"("recordingPath":null,"recordingDurationMs":0,"recordingDroppedChunks":0,"outputDevice":null,)"
    R"("transitioning":false,"incomingPath":null,"transitionProgress":0.0,"overlaying":false,)"
    R"("overlayPath":null,"activeOverlayIds":[],"stoppingOverlayIds":[],"previewing":false,"error":null})";

// Tests drive the engine by command name and JSON arguments through the dispatcher, and take the
// engine's lock where they need state that the status doesn't show. Such a guard sits in its own
// block or loop body, so it is released before the next command runs.
class EngineTest : public ::testing::Test {
 protected:
  // The backend switch, the device list and the file gains are global rather than part of the
  // engine, so they are reset here and the engine is built last. Otherwise devices or gains from
  // an earlier test would still be there when this one starts.
  void SetUp() override {
    audio_io::use_null_backend(true);
    audio_io::clear_null_devices();
    // The last argument marks this device as the default one. It is where sound goes while
    // outputDevice is null.
    out = audio_io::NullOutputDevice::add("Studio Out", {}, true);
    clear_file_gains_for_tests();
    app.states.emplace<AudioEngine>();
  }
  // The engine is stopped while its device still exists, and the guard's block closes before the
  // device list is cleared. This also runs after the test that poisons the engine, so lock() and
  // stop() have to work on a poisoned one.
  void TearDown() override {
    {
      auto g = app.states.get<AudioEngine>().lock();
      g->stop();
    }
    audio_io::clear_null_devices();
    clear_file_gains_for_tests();
  }
  // Runs one command and hands back its answer. The respond callback writes into a local by
  // reference, so this works for commands that answer before dispatch_command returns. If none
  // came by then, the caller sees a failed reply reading "no answer".
  Reply call(const std::string& name, Json args = Json::object()) {
    Reply reply{false, "no answer"};
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    c.respond = [&](Reply r) { reply = std::move(r); };
    EXPECT_TRUE(dispatch_command(std::move(c))) << name;
    return reply;
  }
  // For commands that answer with a status object. A failed reply is reported with its text and
  // gives a null Json, because error texts are plain sentences and would not parse. Commands that
  // answer "null" or are expected to fail go through call() instead.
  Json status(const std::string& name = "audio_status", Json args = Json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // Reads the status until `done` holds for it or a generous bound has passed; returns the last one read.
  template <typename Done>
  Json status_when(Done done, std::chrono::seconds bound = 20s) {
    // The status is read at least once, even if the condition already holds. Running out of time
    // is not reported here, so callers check the returned status again. The polling is not passive
    // either: a stopped track's decoder thread ends with a status read.
    const auto give_up = std::chrono::steady_clock::now() + bound;
    Json s = status();
    while (!done(s) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
      s = status();
    }
    return s;
  }
  // Lets the decoder threads fill their rings, then renders `seconds` of the device.
  std::vector<float> render(double seconds) {
    // Wall time and device time are separate here. The sleep gives the decoders 150 ms of real
    // time without moving the device, while render() pulls frames at once: 0.5 s is 22,050 frames.
    // Ramps that run on the wall clock do advance during the sleep.
    std::this_thread::sleep_for(150ms);
    return out->render(static_cast<size_t>(seconds * 44100));
  }
  AppContext app;
  std::shared_ptr<audio_io::NullOutputDevice> out;
  TempDir dir;
};

TEST_F(EngineTest, FreshStatusIsExact) {
  Reply r = call("audio_status");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, kFreshStatus);
  EXPECT_FALSE(out->has_stream()) << "no device is opened at start-up";
}

TEST_F(EngineTest, PlaysAFileOnTheMasterBus) {
  auto wav = testing_audio::sine_wav(dir, "a.wav", 440, 0.5f, 3.0);
  Json s = status("audio_play", {{"path", wav}, {"cueInMs", nullptr}, {"cueOutMs", nullptr}});
  EXPECT_EQ(s["state"], "playing");
  EXPECT_EQ(s["currentPath"], wav);
  EXPECT_EQ(s["durationMs"], 3000);
  EXPECT_TRUE(s["masterBusReady"]);
  EXPECT_LT(s["positionMs"].get<uint64_t>(), 100u);
  ASSERT_TRUE(out->has_stream());
  // One device second is pulled, so the position should read about 1,000 ms. The 150 ms slept
  // before it must not count: 1,150 would fall outside the allowed 120.
  auto audio = render(1.0);
  EXPECT_NEAR(testing_audio::tone_amplitude(audio, 4410, 44100, 440), 0.5, 0.02);
  s = status();
  EXPECT_NEAR(s["positionMs"].get<double>(), 1000.0, 120.0);
  EXPECT_GT(s["masterLeftLevel"].get<double>(), 0.45);
  // Stop releases the bus.
  s = status("audio_stop");
  EXPECT_EQ(s["state"], "stopped");
  EXPECT_FALSE(s["masterBusReady"]);
  EXPECT_FALSE(out->has_stream());
}

TEST_F(EngineTest, CueRanges) {
  auto wav = testing_audio::sine_wav(dir, "b.wav", 440, 0.5f, 2.0);
  // The cue points are Json values so that a case can pass null, which stands for "no cue point".
  struct Case {
    Json in, out;
    uint64_t duration;
    bool ended_at_once;
  };
  // With a 2,000 ms file, 500 to 1500 gives 1,000 ms, and a cue-out of 20000 is cut back to the
  // file's end, giving 2,000. A duration of 0 has two meanings, nothing to play or length unknown,
  // which is why the table carries a separate flag for the ended case.
  const Case cases[] = {
      {12000, nullptr, 0, true},  // beyond the end: plays nothing
      {1500, 1000, 0, false},     // cue-out before cue-in: to the end, length unknown (0)
      {500, 1500, 1000, false},
      {nullptr, 20000, 2000, false},
  };
  for (const auto& c : cases) {
    Json s = status("audio_play", {{"path", wav}, {"cueInMs", c.in}, {"cueOutMs", c.out}});
    EXPECT_EQ(s["durationMs"], c.duration) << c.in << " " << c.out;
    auto audio = render(0.05);
    if (c.ended_at_once) {
      std::this_thread::sleep_for(50ms);
      out->render(1024);
      EXPECT_EQ(status()["state"], "ended");
    }
  }
  // The range is what sounds: 1,000 ms of tone, then silence and "ended".
  status("audio_play", {{"path", wav}, {"cueInMs", 500}, {"cueOutMs", 1500}});
  // 1.4 s is about 61,740 frames and the tone fills the first 44,100. The two windows stop short
  // of that edge and start after it, so block boundaries don't matter. A sine of amplitude 0.5 has
  // an RMS of about 0.354, hence the 0.3 threshold.
  auto audio = render(1.4);
  EXPECT_GT(testing_audio::rms(audio, 0, 40000), 0.3);
  EXPECT_LT(testing_audio::rms(audio, 46000, 61000), 0.001);
  EXPECT_EQ(status()["state"], "ended");
}

// A cue-in at or beyond the file's end: the answer itself says "ended", before the device has pulled
// anything, for a single play as for a loop.
TEST_F(EngineTest, CueInBeyondTheEndEndsAtOnce) {
  auto wav = testing_audio::sine_wav(dir, "c.wav", 440, 0.5f, 2.0);
  for (const char* command : {"audio_play", "audio_play_loop"}) {
    // 2000 is exactly the file's length and 12000 lies far past it; both count as beyond the end.
    for (int cue_in : {2000, 12000}) {
      Json s = status(command, {{"path", wav}, {"cueInMs", cue_in}});
      EXPECT_EQ(s["state"], "ended") << command << " " << cue_in;
      EXPECT_EQ(s["durationMs"], 0) << command << " " << cue_in;
      // A second read checks that "ended" is the lasting state and not just something put into the
      // play command's own answer.
      EXPECT_EQ(status()["state"], "ended") << command << " " << cue_in;
    }
  }
  // A cue-in just before the end still plays.
  EXPECT_EQ(status("audio_play", {{"path", wav}, {"cueInMs", 1900}})["state"], "playing");
}

TEST_F(EngineTest, PlayErrorsLeaveThePlayoutAlone) {
  auto wav = testing_audio::sine_wav(dir, "c.wav", 440, 0.5f, 2.0);
  status("audio_play", {{"path", wav}});
  Reply r = call("audio_play", {{"path", dir.file("missing.wav")}});
  EXPECT_FALSE(r.ok);
  // Opening and decoding failures have different texts: a missing file fails here, a file with
  // unusable content at the decode step below. Just the prefix is compared, since a detail follows
  // it.
  EXPECT_EQ(r.text.rfind("Не удалось открыть аудиофайл: ", 0), 0u) << r.text;
  { std::ofstream(dir.file("junk.mp3")) << "not audio at all"; }
  // The stream that wrote the junk file was a temporary, so it is closed and flushed before the
  // engine opens the file.
  r = call("audio_play", {{"path", dir.file("junk.mp3")}});
  EXPECT_EQ(r.text.rfind("Не удалось декодировать аудиофайл: ", 0), 0u) << r.text;
  Json s = status();
  EXPECT_EQ(s["currentPath"], wav);
  EXPECT_EQ(s["state"], "playing");
}

TEST_F(EngineTest, VolumesAndTheirLimits) {
  struct Case {
    Json v;
    double stored;
  };
  // Numbers beyond the float range are clamped like any other: the loudest and the quietest volume.
  const Case cases[] = {{2.0, 1.5}, {-1.0, 0.0}, {0.5, 0.5}, {1.5, 1.5}, {1e308, 1.5}, {-1e308, 0.0}, {1e39, 1.5}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(status("audio_set_volume", {{"volume", c.v}})["volume"].get<double>(), c.stored);
  {
    // JSON has no way to write NaN, so it is handed to the engine directly. It is stored as 0.0,
    // which is silence, and so doesn't reach the samples.
    auto g = app.states.get<AudioEngine>().lock();
    EXPECT_DOUBLE_EQ(g->set_volume(NAN).volume, 0.0);
  }
  auto wav = testing_audio::sine_wav(dir, "d.wav", 440, 0.5f, 3.0);
  status("audio_set_volume", {{"volume", 0.5}});
  status("audio_play", {{"path", wav}});
  // The volume was set while nothing played and still applies to the new track: 0.5 of a 0.5 sine
  // gives 0.25.
  auto audio = render(0.5);
  EXPECT_NEAR(testing_audio::tone_amplitude(audio, 2205, 22050, 440), 0.25, 0.02);
  // The monitor volume scales the device output only.
  Reply r = call("audio_set_monitor_volume", {{"volume", 1.5}});
  EXPECT_EQ(r.text, "null");
  {
    // The monitor volume's ceiling is 1.0, unlike the programme volume's 1.5, so the requested 1.5
    // is stored as 1.0. Its reply carries no status, so the stored value is read from the engine.
    auto g = app.states.get<AudioEngine>().lock();
    EXPECT_FLOAT_EQ(g->monitor_volume(), 1.0f);
    g->set_monitor_volume(-0.2f);
    EXPECT_FLOAT_EQ(g->monitor_volume(), 0.0f);
    g->set_monitor_volume(0.5f);
  }
  // Three factors multiply at the device: file amplitude 0.5, programme volume 0.5 and monitor
  // volume 0.5 give 0.125.
  audio = out->render(22050);
  EXPECT_NEAR(testing_audio::tone_amplitude(audio, 0, 22050, 440), 0.125, 0.02);
  status("audio_set_volume", {{"volume", 0.0}});
  // By the end of this render 1.5 s of the 3 s file have been pulled, so the silence comes from
  // the volume and not from the end of the track. The first 2,205 frames, 50 ms, are left out of
  // the check to give the change time to act.
  audio = out->render(22050);
  EXPECT_LT(testing_audio::rms(audio, 2205, 22050), 1e-4) << "volume 0 silences the programme";
}

TEST_F(EngineTest, FileGainsApplyToNewPlayers) {
  auto wav = testing_audio::sine_wav(dir, "Gain.wav", 440, 0.4f, 3.0);
  // The gain is registered under the whole path in capitals and still has to be found for the real
  // path, so the lookup ignores case. The capitalised path is just a key; the test doesn't open
  // it.
  std::string other_case = wav;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (auto& ch : other_case) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(call("audio_set_file_gains", {{"values", Json::array({{{"path", other_case}, {"gain", 0.5}}})}}).text,
            "null");
  status("audio_play", {{"path", wav}});
  // The 0.4 sine times the gain of 0.5 gives 0.2. The gain has to be set before the play command,
  // as it is picked up when the player is made.
  auto audio = render(0.5);
  EXPECT_NEAR(testing_audio::tone_amplitude(audio, 2205, 22050, 440), 0.2, 0.02);
}

TEST_F(EngineTest, SeekRules) {
  auto wav = testing_audio::sine_wav(dir, "e.wav", 440, 0.5f, 5.0);
  Reply r = call("audio_seek", {{"positionMs", 1000}});
  EXPECT_EQ(r.text, "Сначала запустите трек");
  status("audio_play", {{"path", wav}});
  // This pulls a little audio and then leaves the device standing still, since the null device
  // moves just when render() or its clock pulls it.
  render(0.1);
  // Without a render thread the request is never carried out: the call comes back once the seek's own
  // limit has passed, as a timed-out seek.
  const auto t0 = std::chrono::steady_clock::now();
  r = call("audio_seek", {{"positionMs", 3000}});
  EXPECT_GE(std::chrono::steady_clock::now() - t0, vz::kSeekWait);
  EXPECT_EQ(r.text, "Этот формат не поддерживает перемотку: seek timed out");
  // With the device's clock running the seek is carried out; the position then is 3 s plus what the
  // device played since the request (at most what it rendered from just before it), however long a
  // loaded machine takes meanwhile.
  out->run_clock(1.0);
  // Taken before the request so that the count can't fall short of what was played after it. If
  // 44,100 frames pass until the second reading, the position may lie anywhere from 3,000 to 4,050
  // ms.
  const uint64_t frames_before_seek = out->frames_rendered();
  Json s = status("audio_seek", {{"positionMs", 3000}});
  s = status_when([](const Json& st) { return st["positionMs"].get<uint64_t>() >= 3000; });
  const uint64_t played_ms = (out->frames_rendered() - frames_before_seek) * 1000 / 44100;
  out->run_clock(0);
  EXPECT_GE(s["positionMs"].get<uint64_t>(), 3000u);
  EXPECT_LE(s["positionMs"].get<uint64_t>(), 3000u + played_ms + 50) << "played since the request: " << played_ms;
  // Positions beyond any file, up to the largest the reader takes, are clamped before any conversion:
  // the track ends, never plays on from a negative or wrapped position.
  for (uint64_t huge : {uint64_t{9007199254740992}, uint64_t{18446744073709551615u}}) {
    // The previous round ended the track, so it is started afresh, and before the clock so that
    // little is heard ahead of the seek.
    status("audio_play", {{"path", wav}});
    out->run_clock(1.0);
    const uint64_t frames_at_seek = out->frames_rendered();
    r = call("audio_seek", {{"positionMs", huge}});
    s = status_when([](const Json& st) { return st["state"] == "ended"; });
    const uint64_t heard_ms = (out->frames_rendered() - frames_at_seek) * 1000 / 44100;
    out->run_clock(0);
    // Played on from a wrapped position, the five seconds would have to be heard before the end.
    EXPECT_LT(heard_ms, 4000u) << huge;
    EXPECT_TRUE(r.ok) << huge << ": " << r.text;
    EXPECT_EQ(s["state"], "ended") << huge << ": " << s.dump();
  }
  status("audio_play_loop", {{"path", wav}, {"cueOutMs", 1000}});
  render(0.1);
  r = call("audio_seek", {{"positionMs", 500}});
  EXPECT_EQ(r.text.rfind("Этот формат не поддерживает перемотку: ", 0), 0u) << r.text;
  auto next = testing_audio::sine_wav(dir, "f.wav", 660, 0.5f, 5.0);
  // The overlap of 5,000 ms is long enough for the transition to be still running when the seek
  // below arrives. The seek is then refused with a text of its own, whatever the file's format.
  status("audio_crossfade", {{"nextPath", next}, {"overlapMs", 5000}, {"fadeOutMs", 1000}, {"fadeInMs", 1000}});
  r = call("audio_seek", {{"positionMs", 500}});
  EXPECT_EQ(r.text, "Перемотка недоступна во время перехода между треками");
}

TEST_F(EngineTest, LoopRepeatsTheRange) {
  auto wav = testing_audio::sine_wav(dir, "g.wav", 440, 0.5f, 1.0);
  status("audio_play_loop", {{"path", wav}, {"cueInMs", 200}, {"cueOutMs", 400}});
  std::vector<float> audio;
  // The range from 200 to 400 ms lasts 200 ms, so ten renders of 0.1 s cover five passes.
  // Rendering in short pieces gives the decoder a pause to refill before each one. The check looks
  // at the last third, which a single pass would have left silent.
  for (int i = 0; i < 10; ++i) {
    auto part = render(0.1);
    audio.insert(audio.end(), part.begin(), part.end());
  }
  EXPECT_GT(testing_audio::rms(audio, 30000, 44100), 0.3) << "still sounding after five passes";
  EXPECT_EQ(status()["state"], "playing");
}

TEST_F(EngineTest, CrossfadeProgressPauseAndCompletion) {
  auto a = testing_audio::sine_wav(dir, "h.wav", 440, 0.5f, 10.0);
  auto b = testing_audio::sine_wav(dir, "i.wav", 660, 0.5f, 10.0);
  Reply r = call("audio_crossfade", {{"nextPath", b}, {"overlapMs", 1000}, {"fadeOutMs", 500}, {"fadeInMs", 500}});
  EXPECT_EQ(r.text, "Сначала запустите уходящий трек");
  status("audio_play", {{"path", a}});
  // Taken before the request, so the time measured from here is no shorter than what the
  // transition can have counted. Nothing is rendered in this test: a crossfade's progress follows
  // the wall clock, not the device.
  const auto crossfade_asked = std::chrono::steady_clock::now();
  Json s = status("audio_crossfade", {{"nextPath", b}, {"overlapMs", 1200}, {"fadeOutMs", 600}, {"fadeInMs", 600}});
  EXPECT_TRUE(s["transitioning"]);
  EXPECT_EQ(s["incomingPath"], b);
  // A second request while one runs is dropped without opening the file.
  s = status("audio_crossfade",
             {{"nextPath", dir.file("nope.wav")}, {"overlapMs", 600}, {"fadeOutMs", 0}, {"fadeInMs", 0}});
  EXPECT_EQ(s["incomingPath"], b);
  std::this_thread::sleep_for(300ms);
  s = status("audio_pause");
  const double ran_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - crossfade_asked).count();
  // After about 300 ms of 1,200 the share is near 0.25. The lower bound of 0.2 shows that it moves
  // at all; the upper one follows the measured time.
  const double at_pause = s["transitionProgress"].get<double>();
  EXPECT_GT(at_pause, 0.2);
  // At most the share of the 1,200 ms that really passed since the request (a loaded machine oversleeps).
  EXPECT_LE(at_pause, ran_ms / 1200 + 0.01) << ran_ms << " ms";
  EXPECT_EQ(s["state"], "paused");
  // Had this pause counted, the progress would have grown by 300 / 1,200 = 0.25, far outside the
  // 0.01 allowed below.
  std::this_thread::sleep_for(300ms);
  s = status();
  EXPECT_NEAR(s["transitionProgress"].get<double>(), at_pause, 0.01) << "no time counts while paused";
  s = status("audio_resume");
  EXPECT_EQ(s["state"], "playing");
  EXPECT_NEAR(s["transitionProgress"].get<double>(), at_pause, 0.05);
  // On completion the incoming track becomes the current one and the progress goes back to 0
  // rather than staying at 1.
  s = status_when([](const Json& st) { return st["transitioning"] == false; });
  EXPECT_FALSE(s["transitioning"]);
  EXPECT_EQ(s["currentPath"], b);
  EXPECT_EQ(s["transitionProgress"], 0.0);
  // Overlap 0 is a plain cut.
  s = status("audio_crossfade",
             {{"nextPath", a}, {"overlapMs", 0}, {"fadeOutMs", 5000}, {"fadeInMs", 5000}, {"cueInMs", 1000}});
  EXPECT_FALSE(s["transitioning"]);
  EXPECT_EQ(s["currentPath"], a);
  EXPECT_EQ(s["durationMs"], 9000);
}

TEST_F(EngineTest, FadeStop) {
  auto a = testing_audio::sine_wav(dir, "j.wav", 440, 0.5f, 10.0);
  status("audio_play", {{"path", a}});
  // A duration of 0 stops the track within the command, with no "stopping" state in between.
  // Unlike audio_stop it leaves the bus open for the next track.
  Json s = status("audio_fade_stop", {{"durationMs", 0}});
  EXPECT_EQ(s["state"], "stopped");
  EXPECT_TRUE(s["masterBusReady"]) << "a fade stop keeps the bus";
  status("audio_play", {{"path", a}});
  s = status("audio_fade_stop", {{"durationMs", 300}});
  // With a real duration the reply already says "stopping", and the track reaches "stopped" later
  // without another command and without the device being rendered.
  EXPECT_EQ(s["state"], "stopping");
  s = status_when([](const Json& st) { return st["state"] == "stopped"; });
  EXPECT_EQ(s["state"], "stopped");
  // No current track: as audio_stop.
  s = status("audio_fade_stop", {{"durationMs", 1000}});
  EXPECT_FALSE(s["masterBusReady"]);
}

// The threads of this process.
size_t thread_count() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

TEST_F(EngineTest, AStoppedTracksDecoderThreadEndsWithTheNextStatusRead) {
  auto a = testing_audio::sine_wav(dir, "s.wav", 440, 0.5f, 10.0);
  // The baseline has to include whatever threads an open bus needs, otherwise they would be
  // mistaken for the decoder's. The render of 1.0 s then outlasts the 0.9 s tone.
  status("audio_test_tone");  // opens the bus without a decoder
  render(1.0);
  const size_t stopped = thread_count();
  status("audio_play", {{"path", a}});
  render(0.1);
  const size_t playing = thread_count();
  // Without a visible extra thread here, the equality at the end would hold trivially and prove
  // nothing.
  ASSERT_GT(playing, stopped) << "a playing track decodes on a thread of its own";
  // A fade stop of 0 is used because audio_stop would close the bus too, and the thread count
  // could then differ from the baseline for another reason.
  status("audio_fade_stop", {{"durationMs", 0}});
  render(0.1);
  Json s = status();
  EXPECT_TRUE(s["masterBusReady"]) << "the bus stays open";
  EXPECT_EQ(thread_count(), stopped) << "the stopped track's decoder thread still runs on the idle bus";
}

TEST_F(EngineTest, AnEndedFadeStopNoLongerFadesTheNextTrack) {
  auto a = testing_audio::sine_wav(dir, "k.wav", 440, 0.5f, 10.0);
  status("audio_play", {{"path", a}});
  status("audio_fade_stop", {{"durationMs", 600}});
  std::this_thread::sleep_for(100ms);
  status("audio_play", {{"path", a}});  // ends the fade
  // The fade was due to run 600 ms and was cut off after about 100. Five looks at 100 ms intervals
  // cover the time it would still have needed, so a worker that went on lowering the gain would be
  // caught. Both the shared fade gain and the new player's own volume must stay at 1.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    auto g = app.states.get<AudioEngine>().lock();
    ASSERT_FLOAT_EQ(g->music_gains().fade_gain(), 1.0f) << "step " << i;
    ASSERT_FLOAT_EQ(g->current_player()->sink->volume(), 1.0f) << "step " << i;
  }
  EXPECT_EQ(status()["state"], "playing");
}

TEST_F(EngineTest, CrossfadeStoppedWhilePausedEndsItsRamp) {
  auto a = testing_audio::sine_wav(dir, "l.wav", 440, 0.5f, 10.0);
  status("audio_play", {{"path", a}});
  // A weak pointer watches the incoming sink without keeping it alive, so its expiry shows that no
  // one else holds it either.
  std::weak_ptr<playback::Sink> incoming;
  status("audio_crossfade", {{"nextPath", a}, {"overlapMs", 5000}, {"fadeOutMs", 1000}, {"fadeInMs", 1000}});
  // While paused the ramp makes no progress, so it can't end by reaching its 5,000 ms. It has to
  // notice the stop instead.
  status("audio_pause");
  {
    auto g = app.states.get<AudioEngine>().lock();
    incoming = g->transition()->incoming.sink;
  }
  status("audio_stop");
  // The ramp thread held the last references; once it ends they go.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!incoming.expired() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(incoming.expired()) << "the ramp thread still runs";
}

TEST_F(EngineTest, CartsToggleAndStop) {
  auto jingle = testing_audio::sine_wav(dir, "cart.wav", 880, 0.3f, 3.0);
  // The fade-out of 2,000 ms is longer than the 500 ms limit of a second press, so the value
  // checked below shows which of the two was used.
  Json cart = {{"cartId", "c1"},    {"path", jingle},      {"duckingDb", -12.0},   {"fadeInMs", 300},
               {"fadeOutMs", 2000}, {"duckAttackMs", 100}, {"duckReleaseMs", 300}, {"stopOthers", false}};
  Json s = status("audio_toggle_cart", cart);
  EXPECT_TRUE(s["overlaying"]);
  EXPECT_EQ(s["activeOverlayIds"], Json::array({"c1"}));
  EXPECT_EQ(s["overlayPath"], jingle);
  s = status("audio_toggle_cart", cart);  // second press stops, at most 500 ms
  EXPECT_EQ(s["activeOverlayIds"], Json::array());
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"c1"}));
  s = status("audio_toggle_cart", cart);  // third press does not restart it
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"c1"}));
  EXPECT_EQ(s["activeOverlayIds"], Json::array());
  {
    auto g = app.states.get<AudioEngine>().lock();
    ASSERT_EQ(g->overlays().size(), 1u);
    // The stop request has a mutex of its own, apart from the engine's guard, and its fields are
    // read under it.
    std::lock_guard l(g->overlays()[0].stop_request->lock);
    EXPECT_EQ(g->overlays()[0].stop_request->fade_ms, 500u);
  }
  // The fade runs on the null device's clock.
  out->run_clock(1.0);
  s = status_when([](const Json& st) { return st["overlaying"] == false; });
  EXPECT_FALSE(s["overlaying"]);
  out->run_clock(0);
  // Empty cue range refused; unknown cart id is no error.
  Json bad = cart;
  bad["cueInMs"] = 5000;
  bad["cueOutMs"] = 4000;
  Reply r = call("audio_toggle_cart", bad);
  EXPECT_EQ(r.text, "Конец джингла должен быть позже начала.");
  bad["cueInMs"] = 12000;
  bad["cueOutMs"] = nullptr;
  EXPECT_EQ(call("audio_toggle_cart", bad).text, "Конец джингла должен быть позже начала.");
  EXPECT_TRUE(call("audio_stop_cart", {{"cartId", "zz"}, {"fadeOutMs", 2000}}).ok);
}

TEST_F(EngineTest, OverlaysStopOthersAndShareIds) {
  auto jingle = testing_audio::sine_wav(dir, "o.wav", 880, 0.3f, 5.0);
  Json cart = {{"cartId", "a"},      {"path", jingle},    {"duckingDb", -6.0},  {"fadeInMs", 0},
               {"fadeOutMs", 20000}, {"duckAttackMs", 0}, {"duckReleaseMs", 0}, {"stopOthers", false}};
  // With stopOthers false and different ids the two carts sound side by side. Their 20 s fade-outs
  // keep them in the stopping list for the rest of the test once they are told to stop.
  status("audio_toggle_cart", cart);
  cart["cartId"] = "b";
  Json s = status("audio_toggle_cart", cart);
  EXPECT_EQ(s["activeOverlayIds"], Json::array({"a", "b"}));
  // An overlay played this way has no id in its arguments and goes by the fixed id
  // "playlist-overlay". It sends the running carts into their fade-outs.
  s = status("audio_play_overlay", {{"path", jingle}, {"duckingDb", -40.0}});
  EXPECT_EQ(s["activeOverlayIds"], Json::array({"playlist-overlay"}));
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"a", "b"}));
  {
    auto g = app.states.get<AudioEngine>().lock();
    std::lock_guard l(g->overlays()[0].stop_request->lock);
    // The 500 ms limit belongs to a cart's second press; a cart pushed aside by another overlay
    // keeps its full 20,000 ms.
    EXPECT_EQ(g->overlays()[0].stop_request->fade_ms, 20000u) << "each uses its own fade-out";
  }
  // The old insert fades out while the new one starts under the same id, so that id can be in the
  // active and the stopping list together. Ids don't identify a single overlay.
  s = status("audio_play_overlay", {{"path", jingle}, {"duckingDb", -40.0}});
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"a", "b", "playlist-overlay"}));
  // The 350 ms attack and the first insert's 250 ms fade run out.
  const double ducked = std::pow(10.0, -1.5);
  s = status_when([&](const Json& st) {
    return std::abs(st["musicDuckingGain"].get<double>() - ducked) < 1e-6 &&
           st["stoppingOverlayIds"] == Json::array({"a", "b"});
  });
  EXPECT_NEAR(s["musicDuckingGain"].get<double>(), ducked, 1e-3) << "-40 dB ducks to -30 dB";
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"a", "b"}));
  s = status("audio_stop_overlays");
  EXPECT_EQ(s["activeOverlayIds"], Json::array());
  // The first insert's 250 ms fade has run out: it has left the list.
  EXPECT_EQ(s["stoppingOverlayIds"], Json::array({"a", "b", "playlist-overlay"}));
  // A full stop drops the overlays at once, including those with most of a 20 s fade still ahead.
  s = status("audio_stop");
  EXPECT_FALSE(s["overlaying"]);
}

TEST_F(EngineTest, MicrophoneDucking) {
  // The range is checked even with active false, so a bad setting is refused before ducking is
  // switched on.
  Reply r = call("audio_configure_microphone_ducking",
                 {{"active", false}, {"musicPercent", 101}, {"attackMs", 0}, {"releaseMs", 0}});
  EXPECT_EQ(r.text, "Оставшаяся громкость музыки должна быть от 0 до 100%");
  r = call("audio_configure_microphone_ducking",
           {{"active", false}, {"musicPercent", 50}, {"attackMs", 20000}, {"releaseMs", 0}});
  EXPECT_EQ(r.text, "Плавность микрофона должна быть от 0 до 10 секунд");
  // The limits themselves are allowed: 0 percent and 10,000 ms both pass.
  EXPECT_TRUE(call("audio_configure_microphone_ducking",
                   {{"active", true}, {"musicPercent", 0}, {"attackMs", 10000}, {"releaseMs", 10000}})
                  .ok);
  // This replaces the 10 s ramp just started. With an attack of 0 the gain is 0.25 by the next
  // status read, so no polling is needed.
  EXPECT_TRUE(call("audio_configure_microphone_ducking",
                   {{"active", true}, {"musicPercent", 25}, {"attackMs", 0}, {"releaseMs", 0}})
                  .ok);
  EXPECT_FLOAT_EQ(status()["musicDuckingGain"].get<float>(), 0.25f);
  // A ramp ends on its target exactly; a gain a millionth short of it is still on its way.
  const auto gain_near = [](double target) {
    return [target](const Json& st) { return std::abs(st["musicDuckingGain"].get<double>() - target) < 1e-7; };
  };
  // The depth is limited on both sides: -45 dB acts as -30, a gain of about 0.0316, and +6 dB acts
  // as 0, a gain of 1.0. Ducking therefore can't make the music louder. These two changes take
  // time, hence the polling.
  status("audio_set_microphone_ducking", {{"active", true}, {"duckingDb", -45.0}});
  EXPECT_NEAR(status_when(gain_near(std::pow(10.0, -1.5)))["musicDuckingGain"].get<double>(), 0.0316, 1e-3);
  status("audio_set_microphone_ducking", {{"active", true}, {"duckingDb", 6.0}});
  EXPECT_FLOAT_EQ(status_when(gain_near(1.0))["musicDuckingGain"].get<float>(), 1.0f);
}

TEST_F(EngineTest, MusicRampRetargetsFromWhereItIs) {
  // A MusicGains of its own, apart from the engine's, so that nothing else moves its ramps.
  MusicGains g;
  const auto t0 = std::chrono::steady_clock::now();
  g.start_music_action_ramp(0.2f, 1000);
  std::this_thread::sleep_for(500ms);
  const auto since_start = [&] {
    return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  const float before = since_start();
  g.start_music_action_ramp(1.0f, 1000);
  const float after = since_start();
  {
    // The second ramp has to start from the value the first had reached; starting from 0.2 or 1.0
    // would be an audible jump. The first curve falls, so the later clock reading gives the lower
    // bound and the earlier one the upper. Halfway, smoothstep is 0.5: 1.0 - 0.8 * 0.5 = 0.6.
    const GainRamp ramp = g.music_action_ramp();
    // 0.6 at exactly 500 ms; the curve's value at the moment of the retarget, which lies between the
    // two readings of the clock around it (however long a loaded machine held the test between them).
    EXPECT_GE(ramp.from, smoothstep_ramp(1.0f, 0.2f, after, 1000) - 0.005f) << before << ".." << after << " ms";
    EXPECT_LE(ramp.from, smoothstep_ramp(1.0f, 0.2f, before, 1000) + 0.005f) << before << ".." << after << " ms";
    EXPECT_NEAR(smoothstep_ramp(1.0f, 0.2f, 500.0f, 1000), 0.6f, 1e-6);
    EXPECT_TRUE(ramp.running) << "the same worker continues";
  }
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (g.music_action_ramp().running && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_FLOAT_EQ(g.music_action_gain(), 1.0f);
  EXPECT_FALSE(g.music_action_ramp().running);
}

TEST_F(EngineTest, EffectiveMusicGainIsTheLowest) {
  MusicGains g;
  g.start_microphone_ducking_ramp(0.25f, 0);
  g.start_music_action_ramp(0.5f, 0);
  // The test holds this cell, and the gains object doesn't keep it in play by itself. Letting go
  // of the pointer is how an overlay's ducking ends; there is no call to unregister it.
  auto overlay = std::make_shared<F32Cell>(0.4f);
  g.register_overlay_ducking(overlay);
  // Sources don't multiply: of 0.25, 0.5 and 0.4 the lowest counts, giving 0.25 and not 0.05.
  // Registering or dropping a cell shows after this update, whereas the zero-length ramp below
  // changes the result without it.
  g.update_music_ducking_gain();
  EXPECT_FLOAT_EQ(g.music_ducking_gain(), 0.25f);
  g.start_microphone_ducking_ramp(1.0f, 0);
  EXPECT_FLOAT_EQ(g.music_ducking_gain(), 0.4f);
  overlay.reset();
  g.update_music_ducking_gain();
  EXPECT_FLOAT_EQ(g.music_ducking_gain(), 0.5f);
}

// A recording that does nothing. Attaching a session to the recorder tap is enough to make the bus
// count as busy, so no file or writer thread is needed.
struct FakeRecording : RecordingSession {
  std::string p = "/tmp/rec.wav";
  const std::string& path() const override { return p; }
  SteadyTime started_at() const override { return std::chrono::steady_clock::now(); }
  bool writer_finished() const override { return false; }
  vz::Result<void> join_writer() override { return {}; }
};

TEST_F(EngineTest, OutputChoiceIsRefusedWhileTheBusIsBusy) {
  const std::string refusal =
      "Сначала остановите запись, LIVE, микрофон и захват/возвраты звонков, затем смените устройство вывода";
  auto wav = testing_audio::sine_wav(dir, "m.wav", 440, 0.5f, 5.0);
  struct Case {
    const char* what;
    std::function<void(AudioEngine&)> make_busy, undo;
  };
  // Keeps the receiving end alive beyond the lambda that creates the channel. Otherwise it would
  // be destroyed as soon as that lambda returned, leaving the live tap with a sender whose
  // receiver is gone.
  PcmReceiver keep;
  const Case cases[] = {
      {"recording", [](AudioEngine& e) { e.recorder_tap().attach(std::make_unique<FakeRecording>()); },
       [](AudioEngine& e) { (void)e.recorder_tap().detach(); }},
      {"live",
       [&](AudioEngine& e) {
         auto [tx, rx] = make_pcm_channel(4);
         keep = std::move(rx);
         e.live_tap().tap()->install(std::move(tx));
       },
       [](AudioEngine& e) { e.live_tap().tap()->detach(); }},
      {"microphone", [](AudioEngine& e) { e.voice_ring()->set_active(true); },
       [](AudioEngine& e) { e.voice_ring()->set_active(false); }},
      {"caller", [](AudioEngine& e) { e.set_caller_slots_busy([] { return true; }); },
       [](AudioEngine& e) { e.set_caller_slots_busy(nullptr); }},
  };
  audio_io::NullOutputDevice::add("Desk B");
  for (const auto& c : cases) {
    status("audio_play", {{"path", wav}});
    {
      auto g = app.states.get<AudioEngine>().lock();
      c.make_busy(*g);
    }
    // Even null, which picks the default device already in use, is refused. What counts is that
    // the bus is busy, not whether the choice would change anything.
    for (Json name : {Json(nullptr), Json("Desk B")}) {
      Reply r = call("audio_select_output", {{"deviceName", name}});
      EXPECT_EQ(r.text, refusal) << c.what;
    }
    Json s = status();
    EXPECT_EQ(s["state"], "playing") << c.what;
    EXPECT_EQ(s["outputDevice"], nullptr) << c.what;
    // audio_stop keeps the bus while it is used.
    s = status("audio_stop");
    EXPECT_TRUE(s["masterBusReady"]) << c.what;
    {
      // The busy mark is taken away before the second audio_stop, which can then close the bus so
      // that the next case starts without leftovers.
      auto g = app.states.get<AudioEngine>().lock();
      c.undo(*g);
    }
    status("audio_stop");
  }
}

TEST_F(EngineTest, OutputChoiceAndVanishedDevices) {
  auto desk = audio_io::NullOutputDevice::add("Desk B");
  auto wav = testing_audio::sine_wav(dir, "n.wav", 440, 0.5f, 5.0);
  status("audio_play", {{"path", wav}});
  Reply r = call("audio_select_output", {{"deviceName", "Nowhere"}});
  EXPECT_EQ(r.text, "Выбранное аудиоустройство больше недоступно");
  // An empty name is treated as an unknown device. Choosing the system default takes null.
  EXPECT_EQ(call("audio_select_output", {{"deviceName", ""}}).text, "Выбранное аудиоустройство больше недоступно");
  EXPECT_EQ(status()["state"], "playing");
  // A successful choice stops the playout and closes the bus; the new device is opened by the next
  // play command and not by the choice itself.
  Json s = status("audio_select_output", {{"deviceName", "Desk B"}});
  EXPECT_EQ(s["state"], "stopped");
  EXPECT_FALSE(s["masterBusReady"]);
  EXPECT_EQ(s["outputDevice"], "Desk B");
  status("audio_play", {{"path", wav}});
  EXPECT_TRUE(desk->has_stream());
  EXPECT_FALSE(out->has_stream());
  // A device that goes away under a running bus is not reported; the bus counts as open.
  desk->remove();
  s = status();
  EXPECT_TRUE(s["masterBusReady"]);
  EXPECT_EQ(s["error"], nullptr);
  status("audio_stop");
  // The stop above closed the bus, so this play has to open the chosen device again and finds it
  // gone. It doesn't fall back to the default device, and its text differs from the one
  // audio_select_output gives.
  r = call("audio_play", {{"path", wav}});
  EXPECT_EQ(r.text, "Выбранное аудиоустройство не найдено");
  EXPECT_FALSE(status()["masterBusReady"]);
  r = call("audio_select_output", {{"deviceName", "Desk B"}});
  EXPECT_EQ(r.text, "Выбранное аудиоустройство больше недоступно");
  // The vanished choice stays in force until another one is made; null brings playout back to the
  // default device.
  s = status("audio_select_output", {{"deviceName", nullptr}});
  EXPECT_EQ(s["outputDevice"], nullptr);
  status("audio_play", {{"path", wav}});
  EXPECT_TRUE(out->has_stream());
}

TEST_F(EngineTest, TestToneThroughTheChain) {
  Json s = status("audio_test_tone");
  EXPECT_TRUE(s["masterBusReady"]);
  // No pause for a decoder is needed, since the tone has none. 0.9 s is 39,690 frames, so the
  // first window lies inside the tone and the second, from 41,000, after it.
  auto audio = out->render(44100);
  EXPECT_NEAR(testing_audio::tone_amplitude(audio, 0, 35000, 1000), 0.08, 0.01);
  EXPECT_LT(testing_audio::rms(audio, 41000, 44100), 1e-4) << "0.9 s long";
}

TEST_F(EngineTest, DeviceLists) {
  audio_io::clear_null_devices();
  // The order ignores case, and names equal apart from case keep the order in which they were
  // added: Alpha before alpha, then beta, Beta, beta. The two exact "beta" entries both stay
  // because "Beta" stands between them. The default mark does respect case.
  for (const char* n : {"beta", "Alpha", "alpha", "Beta", "beta", "Alph"})
    audio_io::NullOutputDevice::add(n, {}, std::string(n) == "alpha");
  Reply r = call("audio_output_devices");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"([{"id":"Alph","name":"Alph","isDefault":false},{"id":"Alpha","name":"Alpha","isDefault":false},)"
                    R"({"id":"alpha","name":"alpha","isDefault":true},{"id":"beta","name":"beta","isDefault":false},)"
                    R"({"id":"Beta","name":"Beta","isDefault":false},{"id":"beta","name":"beta","isDefault":false}])");
  audio_io::clear_null_devices();
  EXPECT_EQ(call("audio_input_devices").text, "[]");
  // Adjacent exact repeats merge.
  auto merged = order_device_list({"b", "a", "b"}, std::nullopt);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].name, "b");
}

// Every command's malformed arguments: refused before the engine is touched.
TEST_F(EngineTest, BadArgumentsAreRefusedAndChangeNothing) {
  struct Case {
    const char* cmd;
    Json args;
    const char* key;
  };
  // A complete, well-formed set of arguments, so that a case differing in one key can fail for
  // that key alone.
  Json cart = {{"cartId", "c"},  {"path", "p"},       {"duckingDb", 0},     {"fadeInMs", 0},
               {"fadeOutMs", 0}, {"duckAttackMs", 0}, {"duckReleaseMs", 0}, {"stopOthers", false}};
  // The base is taken by value, so changing or erasing a key leaves the shared template intact for
  // the following cases.
  auto with = [](Json base, const char* k, Json v) {
    base[k] = v;
    return base;
  };
  auto without = [](Json base, const char* k) {
    base.erase(k);
    return base;
  };
  Json xf = {{"nextPath", "p"}, {"overlapMs", 1}, {"fadeOutMs", 1}, {"fadeInMs", 1}};
  // The key is the one the refusal must name. Where several are wrong, the first one checked is
  // reported: with "active" set to "yes" and musicPercent absent, the answer names active. A
  // misspelt "ducking" is reported as a missing duckingDb.
  const std::vector<Case> cases = {
      {"audio_play", Json::object(), "path"},
      {"audio_play", {{"path", 5}}, "path"},
      {"audio_play", {{"path", "p"}, {"cueInMs", -1}}, "cueInMs"},
      {"audio_play", {{"path", "p"}, {"cueOutMs", 1.5}}, "cueOutMs"},
      {"audio_play_loop", {{"path", nullptr}}, "path"},
      {"audio_play_loop", {{"path", "p"}, {"cueInMs", "1"}}, "cueInMs"},
      {"audio_fade_stop", Json::object(), "durationMs"},
      {"audio_fade_stop", {{"durationMs", -5}}, "durationMs"},
      {"audio_seek", {{"positionMs", "x"}}, "positionMs"},
      {"audio_set_volume", {{"volume", "loud"}}, "volume"},
      {"audio_set_volume", Json::object(), "volume"},
      {"audio_crossfade", without(xf, "nextPath"), "nextPath"},
      {"audio_crossfade", with(xf, "overlapMs", -1), "overlapMs"},
      {"audio_crossfade", without(xf, "fadeOutMs"), "fadeOutMs"},
      {"audio_crossfade", with(xf, "fadeInMs", 0.5), "fadeInMs"},
      {"audio_crossfade", with(xf, "cueInMs", true), "cueInMs"},
      {"audio_crossfade", with(xf, "cueOutMs", -3), "cueOutMs"},
      {"audio_play_overlay", {{"path", "p"}, {"ducking", -3}}, "duckingDb"},
      {"audio_play_overlay", {{"duckingDb", -3}}, "path"},
      {"audio_toggle_cart", without(cart, "cartId"), "cartId"},
      {"audio_toggle_cart", with(cart, "path", 1), "path"},
      {"audio_toggle_cart", with(cart, "duckingDb", "x"), "duckingDb"},
      {"audio_toggle_cart", with(cart, "fadeInMs", -1), "fadeInMs"},
      {"audio_toggle_cart", without(cart, "fadeOutMs"), "fadeOutMs"},
      {"audio_toggle_cart", with(cart, "duckAttackMs", 1.25), "duckAttackMs"},
      {"audio_toggle_cart", with(cart, "duckReleaseMs", nullptr), "duckReleaseMs"},
      {"audio_toggle_cart", with(cart, "stopOthers", 1), "stopOthers"},
      {"audio_toggle_cart", with(cart, "cueInMs", -1), "cueInMs"},
      {"audio_toggle_cart", with(cart, "cueOutMs", "9"), "cueOutMs"},
      {"audio_stop_cart", Json::object(), "cartId"},
      {"audio_stop_cart", {{"cartId", "c"}, {"fadeOutMs", -2}}, "fadeOutMs"},
      {"audio_select_output", {{"deviceName", 3}}, "deviceName"},
      {"audio_set_monitor_volume", {{"volume", nullptr}}, "volume"},
      {"audio_set_microphone_ducking", {{"duckingDb", -12}}, "active"},
      {"audio_set_microphone_ducking", {{"active", true}, {"duckingDb", "x"}}, "duckingDb"},
      {"audio_configure_microphone_ducking", {{"active", "yes"}}, "active"},
      {"audio_configure_microphone_ducking", {{"active", true}, {"attackMs", 0}, {"releaseMs", 0}}, "musicPercent"},
      {"audio_configure_microphone_ducking",
       {{"active", true}, {"musicPercent", 5}, {"attackMs", -1}, {"releaseMs", 0}},
       "attackMs"},
      {"audio_configure_microphone_ducking",
       {{"active", true}, {"musicPercent", 5}, {"attackMs", 1}, {"releaseMs", 0.5}},
       "releaseMs"},
      {"audio_set_file_gains", Json::object(), "values"},
      {"audio_set_file_gains", {{"values", "x"}}, "values"},
      {"audio_set_file_gains", {{"values", Json::array({5})}}, "values"},
      {"audio_set_file_gains", {{"values", Json::array({{{"gain", 2}}})}}, "values"},
      {"audio_set_file_gains", {{"values", Json::array({Json::array({"p", 2, nullptr})})}}, "values"},
      {"audio_set_file_gains", {{"values", Json::array({{{"path", "p"}, {"gain", 2}, {"fileSize", 1.5}}})}}, "values"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.cmd, c.args);
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`: ";
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.text.rfind(prefix, 0), 0u) << r.text;
  }
  // The exact comparison shows that none of the refused commands left a trace, such as a changed
  // volume or an overlay. The file gains and the device stream are checked separately, because the
  // gains don't appear in the status.
  EXPECT_EQ(call("audio_status").text, kFreshStatus);
  EXPECT_EQ(file_gain_count(), 0u);
  EXPECT_FALSE(out->has_stream());
  // The missing-key reason names the command.
  EXPECT_EQ(call("audio_seek").text,
            "invalid args `positionMs` for command `audio_seek`: command audio_seek missing required key positionMs");
}

TEST_F(EngineTest, PoisonedEngineAnswersItsFixedText) {
  // Even a plain status read fails on a poisoned engine, and with the same text as the commands
  // that act on it.
  app.states.get<AudioEngine>().poison();
  for (const char* cmd : {"audio_status", "audio_stop", "audio_pause", "audio_test_tone"})
    EXPECT_EQ(call(cmd).text, "Аудиодвижок недоступен") << cmd;
}

}  // namespace
}  // namespace vz
