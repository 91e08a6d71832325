// The recording commands end to end: the engine on a null output device plays a tone, the master bus is
// recorded through the real chain and tap, and the files are decoded back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../audio/fixtures.h"
#include "audio/engine.h"
#include "audio/file_gains.h"
#include "audio_probe.h"
#include "ipc/dispatcher.h"
#include "platform/audio_io/null_backend.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using testing_audio::TempDir;

class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_io::use_null_backend(true);
    audio_io::clear_null_devices();
    out = audio_io::NullOutputDevice::add("Studio Out", {}, true);
    clear_file_gains_for_tests();
    setenv("LOCALAPPDATA", dir.file("local").c_str(), 1);
    app.states.emplace<AudioEngine>();
  }
  void TearDown() override {
    out->run_clock(0);
    call("audio_stop_recording");
    {
      auto g = app.states.get<AudioEngine>().lock();
      g->stop();
    }
    audio_io::clear_null_devices();
  }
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
  Json status(const std::string& name = "audio_status", Json args = Json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // Renders in short pieces so the writer keeps up, as a device would.
  void render(double seconds) {
    std::this_thread::sleep_for(100ms);
    for (double done = 0; done < seconds; done += 0.1) {
      out->render(4410);
      std::this_thread::sleep_for(3ms);
    }
  }
  // Stops while the device clock runs, so that the partial chunk is handed over. The stop waits only
  // briefly for the render side: the clock is seen rendering before the stop is asked.
  Reply stop_with_clock() {
    const uint64_t before = out->frames_rendered();
    out->run_clock(1.0);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (out->frames_rendered() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    Reply r = call("audio_stop_recording");
    out->run_clock(0);
    return r;
  }

  AppContext app;
  std::shared_ptr<audio_io::NullOutputDevice> out;
  TempDir dir;
};

TEST_F(RecordingCommands, RecordsTheAirToWavAndMp3) {
  auto tone = testing_audio::sine_wav(dir, "tone.wav", 440, 0.5f, 30.0);
  status("audio_play", {{"path", tone}});
  struct Case {
    std::string file;
    Json args;
  };
  const Case cases[] = {
      {"air/one.WAV", {{"format", nullptr}}},
      {"air/two.mp3", {{"format", "mp3"}, {"bitrateKbps", nullptr}}},
      {"air/three.mp3", {{"format", "mp3"}, {"bitrateKbps", 320}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Json args = c.args;
    args["path"] = dir.file(c.file);
    Json s = status("audio_start_recording", args);
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["recordingPath"], dir.file(c.file));
    EXPECT_EQ(s["recordingDroppedChunks"], 0);
    EXPECT_EQ(s["masterBusReady"], true);
    Reply again = call("audio_start_recording", {{"path", dir.file("other.wav")}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "Запись мастер-шины уже идёт");
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.wav")));
    render(2.0);
    Reply stopped = stop_with_clock();
    ASSERT_TRUE(stopped.ok) << stopped.text;
    s = Json::parse(stopped.text);
    EXPECT_EQ(s["recording"], false);
    EXPECT_EQ(s["recordingPath"], dir.file(c.file)) << "the latest recording stays named";
    EXPECT_EQ(s["recordingDroppedChunks"], 0);
    EXPECT_EQ(s["state"], "playing");

    auto pcm = probe::decode(dir.file(c.file));
    EXPECT_GE(pcm.size() / 2, 2u * 44100);
    EXPECT_GT(probe::tone_share(pcm, 0, 440), 0.9);
    EXPECT_GT(probe::tone_share(pcm, 1, 440), 0.9);
    EXPECT_NEAR(probe::rms(pcm, 0), 0.5 / std::sqrt(2.0), 0.05);
  }
  auto mp3 = probe::frames(probe::read_bytes(dir.file("air/two.mp3")));
  ASSERT_TRUE(mp3);
  EXPECT_EQ(mp3->front().kbps, 192) << "192 kbit/s when no bitrate is given";
  auto mp3b = probe::frames(probe::read_bytes(dir.file("air/three.mp3")));
  ASSERT_TRUE(mp3b);
  EXPECT_EQ(mp3b->front().kbps, 320);
}

TEST_F(RecordingCommands, RefusalsLeaveNoRecordingRunning) {
  struct Case {
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {{{"path", dir.file("a.mp3")}, {"format", "mp3"}, {"bitrateKbps", 160}},
       "Для MP3-записи выберите 128, 192, 256 или 320 кбит/с"},
      {{{"path", dir.file("a.wav")}, {"format", "mp3"}}, "Для выбранного формата записи нужен файл .mp3"},
      {{{"path", dir.file("a.wave")}}, "Для выбранного формата записи нужен файл .wav"},
      {{{"path", dir.file("a.wav")}, {"format", "flac"}},
       "invalid args `format` for command `audio_start_recording`: unknown variant `flac`, expected `wav` or `mp3`"},
      {{{"format", "wav"}},
       "invalid args `path` for command `audio_start_recording`: command audio_start_recording missing required key "
       "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Reply r = call("audio_start_recording", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(status()["recording"], false);
  }
  // Stopping without a recording answers the status and changes nothing.
  Json s = status("audio_stop_recording");
  EXPECT_EQ(s["recording"], false);
  EXPECT_EQ(s["error"], nullptr);
}

TEST_F(RecordingCommands, FailingWriterIsReportedAndTheSoundGoesOn) {
  auto tone = testing_audio::sine_wav(dir, "tone.wav", 440, 0.5f, 30.0);
  status("audio_play", {{"path", tone}});
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  Json s = status("audio_start_recording", {{"path", dir.file("full.wav")}});
  ASSERT_EQ(s["recording"], true);
  struct rlimit small = old_limit;
  small.rlim_cur = 100 * 1024;  // the file cannot grow past 100 KiB: writes fail as on a full disk
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  render(2.0);
  // The writer meets the limit on its own thread, however late a loaded machine runs it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (s["recording"] == true && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    s = status();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s["recording"], false) << "the status reaps the writer that ended by itself";
  ASSERT_TRUE(s["error"].is_string());
  EXPECT_EQ(s["error"].get<std::string>(), std::string("Ошибка записи эфира на диск: ") + std::strerror(EFBIG));
  EXPECT_EQ(s["state"], "playing");
  auto after = out->render(44100);
  EXPECT_GT(testing_audio::rms(after, 0, after.size() / 2), 0.3) << "the air still carries the tone";
  // A later successful start clears the error.
  s = status("audio_start_recording", {{"path", dir.file("next.wav")}});
  EXPECT_EQ(s["error"], nullptr);
}

TEST_F(RecordingCommands, TenMinutesThroughTheNullDeviceDropNothing) {
  auto tone = testing_audio::sine_wav(dir, "loop.wav", 440, 0.5f, 20.0);
  status("audio_play_loop", {{"path", tone}});
  Json s = status("audio_start_recording", {{"path", dir.file("long.wav")}});
  ASSERT_EQ(s["recording"], true);
  // Ten minutes as fast as the writer takes them, one second of audio (44 chunks) at a time: each
  // second is rendered at once, while the writer may still hold the one before in the channel, so up
  // to 88 of its 96 chunks are queued. Paced by what the file holds rather than by a clock, a loaded
  // machine that holds the writer up slows the test down instead of overflowing the channel.
  const auto file = dir.file("long.wav");
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  uint64_t rendered = 0;
  while (rendered < 600ull * 44100 && std::chrono::steady_clock::now() < deadline) {
    const uint64_t written_before = rendered > 44100 ? 44 + (rendered - 44100) * 4 : 0;
    std::error_code ec;
    while (std::filesystem::file_size(file, ec) < written_before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    out->render(44100);
    rendered += 44100;
  }
  ASSERT_GE(rendered, 600ull * 44100) << "the writer stood still at " << std::filesystem::file_size(file) << " bytes";
  Reply r = stop_with_clock();
  ASSERT_TRUE(r.ok) << r.text;
  s = Json::parse(r.text);
  EXPECT_EQ(s["recordingDroppedChunks"], 0);
  EXPECT_EQ(s["error"], nullptr);
  const auto bytes = std::filesystem::file_size(file);
  EXPECT_GE(bytes, 44 + 600ull * 176400);
  const std::string duration = probe::probe_field(file, "duration", true);
  EXPECT_NEAR(std::atof(duration.c_str()), (bytes - 44) / 176400.0, 0.01) << "the header holds the exact size";
}

}  // namespace
}  // namespace vz
