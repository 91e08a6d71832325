// The previewers through their commands, against a private PulseAudio daemon with two null sinks: the
// studio output (default) and the headphones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "audio/prelisten.h"
#include "audio/transition_preview.h"
#include "ipc/dispatcher.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/wav.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// Mean power of the `frequency` component of a 44.1 kHz signal (Goertzel).
double tone_power(const std::vector<float>& x, double frequency) {
  // An empty capture answers 0, because the division by the squared length at the end would
  // otherwise give 0/0, a NaN.
  if (x.empty()) return 0;
  // The angle is the phase step per sample, so the input must be one channel at 44.1 kHz: 1000 Hz
  // gives about 0.1425 radians and a coefficient of about 1.98.
  const double w = 2 * M_PI * frequency / 44100, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The last two states are enough for the squared magnitude of this frequency; the phase is not
  // needed.
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Dividing by the squared length makes captures of different lengths comparable. A steady sine
  // of amplitude A gives about A²/4, so the 0.001 threshold used below stands for an amplitude of
  // about 0.063.
  return power / (static_cast<double>(x.size()) * x.size());
}

// The daemon and the sound files are shared by the whole suite, while the application context is
// built anew for each test. States poisoned by one test therefore do not reach another.
class PreviewCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new test::PulseServer({{"studio_out", "Студийный выход"}, {"phones", "Наушники"}});
    // The process id in the folder name keeps test programs running at the same time out of each
    // other's files.
    dir = fs::temp_directory_path() / ("vz-preview-pulse-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The two files differ in pitch, so a capture shows which one reached it, and in length: 4000
    // ms and 1000 ms are the durations the replies are checked against.
    test::write_wav((dir / "music.wav").string(), test::tone(440, 4.0), 2, 44100);
    test::write_wav((dir / "cue.wav").string(), test::tone(1000, 1.0), 2, 44100);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    fs::remove_all(dir);
  }
  // The commands look their engines up in these states, so registration has to precede the first
  // call of every test.
  void SetUp() override { register_managed_states(app.states); }

  // Sends one command as the window "main" and blocks until its reply. The promise lets the reply
  // come from another thread. The callback refers to the local promise, which stays alive because
  // the final get() waits for the reply even after the 20 s check has failed.
  Reply call(const std::string& name, Json args = Json::object()) {
    std::promise<Reply> answer;
    auto fut = answer.get_future();
    bool handled = dispatch_command(
        CommandCall{name, std::move(args), "main", &app, [&](Reply r) { answer.set_value(std::move(r)); }});
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return fut.get();
  }
  // For commands that must succeed. A failed reply carries plain text and not JSON, so it is
  // reported and replaced by a null value instead of being parsed.
  Json ok(const std::string& name, Json args = Json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }

  static std::string path(const char* name) { return (dir / name).string(); }

  static test::PulseServer* server;
  static fs::path dir;
  AppContext app;
};
test::PulseServer* PreviewCommands::server = nullptr;
fs::path PreviewCommands::dir;

TEST_F(PreviewCommands, PrelistenReachesTheHeadphonesAndNeverTheStudioOutput) {
  // Both captures are opened before anything plays, so the later comparison covers the whole of
  // the playback on either sink.
  auto studio = server->capture("studio_out");
  auto phones = server->capture("phones");
  ok("audio_play", {{"path", path("music.wav")}});
  // The device is picked by its description, "Наушники", while the capture above uses the sink
  // name "phones". The duration is sent as 0, yet the reply must say 1000, the length of the file.
  auto started = ok(
      "pfl_play",
      {{"path", path("cue.wav")}, {"deviceName", "Наушники"}, {"volume", 1.0}, {"durationMs", 0}, {"positionMs", 0}});
  EXPECT_EQ(started["playing"], true);
  EXPECT_EQ(started["durationMs"], 1000);
  // Two seconds of frames are twice the length of the cue. The cue fills at most half of that
  // window, which lowers its mean power to about a quarter, and the 0.001 floor has to leave room
  // for this.
  ASSERT_TRUE(phones->wait_for_frames(44100 * 2, std::chrono::seconds(10)));
  ASSERT_TRUE(studio->wait_for_frames(44100 * 2, std::chrono::seconds(10)));
  // Compare the energy at the two tones: robust to the gaps an overloaded machine may leave in a capture.
  auto ph = test::channel(phones->samples(), 2, 0);
  // The capture is interleaved stereo; one channel is enough because tone_power expects a single
  // signal.
  auto st = test::channel(studio->samples(), 2, 0);
  EXPECT_GT(tone_power(ph, 1000), 0.001) << "nothing reached the headphones";
  // The factor 100 in power is 20 dB. A ratio between two tones of one capture does not depend on
  // how loud that capture is.
  EXPECT_GT(tone_power(ph, 1000), 100 * tone_power(ph, 440));
  EXPECT_GT(tone_power(st, 440), 0.001) << "the music did not play";
  EXPECT_LT(tone_power(st, 1000), tone_power(st, 440) / 100) << "the pre-listen leaked onto the studio output";

  // Played out: the exact finished status; a seek is refused. A loaded machine may play it out later
  // than its one second.
  Reply finished = call("pfl_status");
  // The deadline only bounds the polling. If it passes, the comparison after the loop fails and
  // shows the last status received.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished.text.find(R"("finished":true)") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = call("pfl_status");
  }
  // The text is compared whole, which also fixes the order of the fields. The path goes through
  // the JSON writer so that its quoting matches the reply.
  EXPECT_EQ(finished.text, R"({"playing":false,"finished":true,"positionMs":1000,"durationMs":1000,"path":)" +
                               Json(path("cue.wav")).dump() + "}");
  // A track that has played out gets its own refusal, different from the "Предпрослушивание не
  // запущено" of an engine where nothing was started.
  auto seek = call("pfl_seek", {{"positionMs", 10}});
  EXPECT_FALSE(seek.ok);
  EXPECT_EQ(seek.text, "Трек завершён. Запустите предпрослушивание снова.");
  ok("audio_stop");
}

// The previewers are started in a chain: pre-listen, transition window, crossfade, pre-listen
// again. After each start the status of the one before it must show that it has ended.
TEST_F(PreviewCommands, EachPreviewerStopsTheOthers) {
  ok("pfl_play",
     {{"path", path("music.wav")}, {"deviceName", "Наушники"}, {"volume", 0.5}, {"durationMs", 0}, {"positionMs", 0}});
  // The order is path, start, cue in, cue out, fade in, fade out, gain. This clip starts 500 ms
  // before zero and lasts 1000 ms.
  Json clip = {path("cue.wav"), -500, 0, 1000, 100, 100, 0.8};  // the array form of a clip
  // From -10'000 to 110'000 is 120'000 ms, the widest window accepted. The reply is the length of
  // the window, not of the one-second clip inside it.
  auto window = ok("transition_preview_play",
                   {{"clips", Json::array({clip})}, {"startMs", -10'000}, {"endMs", 110'000}, {"volume", 1.0}});
  EXPECT_EQ(window, 120000);
  // The pre-listen is back to its idle status with a null path, so it was dropped and not just
  // paused.
  EXPECT_EQ(call("pfl_status").text, R"({"playing":false,"finished":true,"positionMs":0,"durationMs":0,"path":null})");

  auto length = ok("audio_preview_transition", {{"outgoingPath", path("music.wav")},
                                                {"incomingPath", path("music.wav")},
                                                {"overlapMs", 50'000},
                                                {"fadeOutMs", 1000},
                                                {"fadeInMs", 1000}});
  EXPECT_EQ(length, 4000);  // overlap limited by the 4 s tracks, no room for pre- or post-roll
  EXPECT_EQ(ok("audio_status")["previewing"], true);

  // Without a device name this time: the start must end the crossfade preview whichever output is
  // used.
  ok("pfl_play", {{"path", path("cue.wav")}, {"volume", 1.0}, {"durationMs", 0}, {"positionMs", 0}});
  EXPECT_EQ(ok("audio_status")["previewing"], false);
  // Nothing is being previewed any more, and stopping is still a success with a null value.
  EXPECT_EQ(ok("audio_stop_preview"), nullptr);
  ok("pfl_stop");
}

TEST_F(PreviewCommands, RefusalsAndPoisonedStates) {
  // No pre-listen is running here, yet the answer is about the argument: arguments are decoded
  // before the engine's state is looked at.
  auto bad = call("pfl_seek", {{"positionMs", 1500.5}});
  EXPECT_EQ(bad.text,
            "invalid args `positionMs` for command `pfl_seek`: invalid type: floating point `1500.5`, expected u64");
  // This is the object form of a clip. The error names the whole argument `clips`, not the inner
  // field that holds 10.5.
  auto fraction = call("transition_preview_play", {{"clips", Json::array({Json{{"path", "a"},
                                                                               {"startMs", 0},
                                                                               {"cueInMs", 10.5},
                                                                               {"cueOutMs", 100},
                                                                               {"fadeInMs", 0},
                                                                               {"fadeOutMs", 0},
                                                                               {"gain", 1}}})},
                                                   {"startMs", 0},
                                                   {"endMs", 10},
                                                   {"volume", 1.0}});
  EXPECT_EQ(
      fraction.text,
      "invalid args `clips` for command `transition_preview_play`: invalid type: floating point `10.5`, expected u64");
  // Starting a pre-listen has to stop the transition preview first, so a poisoned transition
  // engine makes pfl_play fail with that engine's text. The pre-listen engine is still healthy at
  // this point, which shows where the refusal comes from.
  app.states.get<TransitionPreviewEngine>().poison();
  EXPECT_EQ(call("pfl_play", {{"path", path("cue.wav")}, {"volume", 1.0}, {"durationMs", 0}, {"positionMs", 0}}).text,
            "Прослушивание перехода недоступно");
  EXPECT_EQ(call("audio_stop_preview").text, "Прослушивание перехода недоступно");
  // Only now is the pre-listen engine poisoned, so its own text can be told from the one above.
  app.states.get<PrelistenEngine>().poison();
  EXPECT_EQ(call("pfl_status").text, "Предпрослушивание недоступно");
}

}  // namespace
}  // namespace vz
