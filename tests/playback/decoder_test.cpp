// Decoding through FFmpeg: every format the studio plays, made from a generated WAV with the ffmpeg CLI,
// decodes to the right length and tone at 44,100 Hz stereo; seeks land where asked, directly and through
// the decode-ahead source under a sink; bad files fail with the right kind of error.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"
#include "pull.h"
#include "support/process.h"
#include "support/signal.h"
#include "support/wav.h"

using namespace std::chrono_literals;
namespace pb = vz::playback;
namespace fs = std::filesystem;

namespace {

class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = vz::test::make_temp_dir("vz-decoder");
    vz::test::write_wav(dir_ + "/tone.wav", vz::test::tone(440, 2.0, 44100, 2, 0.5f), 2, 44100);
    vz::test::write_wav(dir_ + "/steps.wav", vz::test::tone_steps({300, 500, 700, 900}), 2, 44100);
    // A ramp whose samples tell their own index, for sample-exact seeks.
    std::vector<float> ramp(44100 * 3 * 2);
    for (size_t i = 0; i < ramp.size() / 2; ++i)
      ramp[2 * i] = ramp[2 * i + 1] = static_cast<float>(static_cast<int>(i % 20000) - 10000) / 32767.0f;
    vz::test::write_wav(dir_ + "/ramp.wav", ramp, 2, 44100);
    vz::test::transcode(dir_ + "/ramp.wav", dir_ + "/ramp.flac", {"-c:a", "flac"});
  }
  static void TearDownTestSuite() { vz::test::remove_tree(dir_); }
  static std::string dir_;
};
std::string DecoderTest::dir_;

struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> args;  // ffmpeg codec arguments; empty: the generated WAV itself
  double duration_tolerance_ms;
};

const std::vector<Format>& formats() {
  static const std::vector<Format> f = {
      {"wav pcm16", "tone.wav", {}, 1},
      {"wav pcm24", "tone24.wav", {"-c:a", "pcm_s24le"}, 1},
      {"wav ima adpcm", "tone_ima.wav", {"-c:a", "adpcm_ima_wav"}, 30},
      {"wav ms adpcm", "tone_ms.wav", {"-c:a", "adpcm_ms"}, 30},
      {"mp3 192k", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 60},
      {"flac", "tone.flac", {"-c:a", "flac"}, 1},
      {"aac in m4a", "tone_aac.m4a", {"-c:a", "aac", "-b:a", "160k"}, 60},
      {"alac in m4a", "tone_alac.m4a", {"-c:a", "alac"}, 1},
      {"ogg vorbis", "tone.ogg", {"-c:a", "libvorbis", "-q:a", "5"}, 30},
      {"raw aac (adts)", "tone.aac", {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}, 150},
      {"aac in mp4", "tone.mp4", {"-c:a", "aac", "-b:a", "128k"}, 60},
      {"flac 48k mono", "tone48m.flac", {"-ac", "1", "-ar", "48000", "-c:a", "flac"}, 1},
  };
  return f;
}

std::string make(const std::string& dir, const Format& f, const std::string& from = "tone.wav") {
  std::string path = dir + "/" + f.file;
  if (!f.args.empty() && !fs::exists(path)) vz::test::transcode(dir + "/" + from, path, f.args);
  return path;
}

TEST_F(DecoderTest, EveryFormatDecodesToTheRightLengthAndTone) {
  for (const auto& f : formats()) {
    SCOPED_TRACE(f.name);
    auto dec = pb::Decoder::open(make(dir_, f));
    EXPECT_EQ(dec->channels(), 2);
    EXPECT_EQ(dec->sample_rate(), 44100u);
    ASSERT_TRUE(dec->total_duration());
    const double ms = std::chrono::duration<double, std::milli>(*dec->total_duration()).count();
    EXPECT_NEAR(ms, 2000.0, f.duration_tolerance_ms);
    std::vector<float> all;
    std::vector<float> buf(1000 * 2);
    for (size_t n; (n = dec->read(buf.data(), 1000)) > 0;) all.insert(all.end(), buf.begin(), buf.begin() + n * 2);
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 88200.0, f.duration_tolerance_ms * 44.1 + 2);
    auto left = vz::test::channel(all, 2, 0, 4410, 66150);
    auto right = vz::test::channel(all, 2, 1, 4410, 66150);
    EXPECT_NEAR(vz::test::zero_cross_frequency(left, 44100), 440.0, 1.5);
    EXPECT_NEAR(vz::test::rms(left), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(vz::test::rms(right), 0.5 / std::sqrt(2.0), 0.03);
  }
}

TEST_F(DecoderTest, NativeLayoutIsKeptWhenAsked) {
  auto dec = pb::Decoder::open(make(dir_, formats().back()), {0, 0});
  EXPECT_EQ(dec->channels(), 1);
  EXPECT_EQ(dec->sample_rate(), 48000u);
  EXPECT_EQ(dec->codec_name(), "flac");
}

TEST_F(DecoderTest, SeekLandsOnTheRightSecond) {
  // Steps of 300, 500, 700 and 900 Hz, one second each.
  struct Target {
    std::chrono::milliseconds at;
    double frequency;
  };
  const std::vector<Target> targets = {{2500ms, 700}, {1200ms, 500}, {3300ms, 900}, {100ms, 300}};
  for (auto f : formats()) {
    if (std::string(f.name).find("pcm24") != std::string::npos || std::string(f.name).find("48k") != std::string::npos)
      continue;
    std::string file = std::string("steps_") + f.file;
    Format g{f.name, file.c_str(), f.args, f.duration_tolerance_ms};
    std::string path = f.args.empty() ? dir_ + "/steps.wav" : make(dir_, g, "steps.wav");
    SCOPED_TRACE(f.name);
    auto dec = pb::Decoder::open(path);
    ASSERT_TRUE(dec->can_seek());
    for (auto t : targets) {
      SCOPED_TRACE(t.at.count());
      dec->seek(t.at);
      std::vector<float> buf(13230 * 2);  // 0.3 s
      ASSERT_EQ(dec->read(buf.data(), 13230), 13230u);
      EXPECT_NEAR(vz::test::zero_cross_frequency(vz::test::channel(buf, 2, 0), 44100), t.frequency, 6.0);
    }
    dec->seek(10s);  // past the end: nothing more
    std::vector<float> buf(100 * 2);
    EXPECT_EQ(dec->read(buf.data(), 100), 0u);
  }
}

TEST_F(DecoderTest, SeekIsSampleExactOnLosslessFiles) {
  for (const char* file : {"ramp.wav", "ramp.flac"}) {
    SCOPED_TRACE(file);
    auto dec = pb::Decoder::open(dir_ + "/" + file);
    for (int64_t ns : {1234567000LL, 0LL, 2999000000LL, 500000000LL}) {
      dec->seek(pb::Nanos(ns));
      float f[2];
      ASSERT_EQ(dec->read(f, 1), 1u);
      const int64_t index = ns * 44100 / 1000000000;
      EXPECT_EQ(std::lrint(f[0] * 32767.0f), static_cast<long>(index % 20000) - 10000) << ns;
    }
  }
}

TEST_F(DecoderTest, DecodingSourceDeliversExactlyWhatTheDecoderDoesThroughASmallRing) {
  const std::string path = make(dir_, formats()[4]);  // mp3
  auto direct = pb::Decoder::open(path);
  std::vector<float> want, buf(4096 * 2);
  for (size_t n; (n = direct->read(buf.data(), 4096)) > 0;) want.insert(want.end(), buf.begin(), buf.begin() + n * 2);
  auto src = pb::decoding_source(pb::Decoder::open(path), 20ms);  // wraps many times
  EXPECT_EQ(src->total_duration(), direct->total_duration());
  auto got = vz::test::pull(*src, 1u << 24, 700);
  EXPECT_TRUE(src->exhausted());
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(DecoderTest, SinkSeekThroughTheDecoderThreadLandsAndReportsThePosition) {
  for (const auto& f : {formats()[0], formats()[4], formats()[8]}) {
    SCOPED_TRACE(f.name);
    std::string file = std::string("steps_") + f.file;
    Format g{f.name, file.c_str(), f.args, f.duration_tolerance_ms};
    std::string path = f.args.empty() ? dir_ + "/steps.wav" : make(dir_, g, "steps.wav");
    auto mix = pb::Mixer::create();
    auto out = pb::mixer_output(mix);
    auto sink = pb::Sink::connect(mix);
    sink->append(pb::decoding_source(pb::Decoder::open(path)));
    std::vector<float> block(512 * 2);
    for (int i = 0; i < 20; ++i) out->read(block.data(), 512);
    auto pending = std::async(std::launch::async, [&] { return sink->seek(2500ms, 2s); });
    while (pending.wait_for(0ms) != std::future_status::ready) {
      out->read(block.data(), 512);
      std::this_thread::sleep_for(1ms);
    }
    auto res = pending.get();
    ASSERT_TRUE(res.ok()) << res.error_text();
    // The target plus what the render side has played since the answer.
    EXPECT_GE(sink->position(), 2500ms);
    EXPECT_LT(sink->position(), 2600ms);
    // Pulled at twice real time, the render side hears the new place: the 700 Hz second.
    std::vector<float> after;
    while (after.size() < 13230 * 2) {
      out->read(block.data(), 512);
      after.insert(after.end(), block.begin(), block.end());
      std::this_thread::sleep_for(5ms);
    }
    auto left = vz::test::channel(after, 2, 0, 0, 13230);
    size_t sound = vz::test::first_above(left, 0.3f);
    ASSERT_LT(sound, 2205u) << "more than 50 ms of silence after the seek";
    EXPECT_NEAR(vz::test::zero_cross_frequency(vz::test::channel(after, 2, 0, sound, 13230 - 2205), 44100), 700.0, 6.0);
    EXPECT_GE(sink->position(), 2500ms + 250ms);
  }
}

// Voluntary context switches of a thread of this process so far (each wake-up from a sleep is one).
long wake_ups(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) ids.insert(e.path().filename().string());
  return ids;
}

// A stopped player's source stays in its mixer slot until a control thread reclaims it (an idle bus may
// not ask for a long time); meanwhile its decoder thread sleeps instead of waking to look at its ring.
TEST_F(DecoderTest, AStoppedSinksDecoderThreadRestsUntilTheSourceIsDestroyed) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  const auto before = thread_ids();
  sink->append(pb::decoding_source(pb::Decoder::open(dir_ + "/ramp.wav"), 100ms));
  std::vector<std::string> started;
  for (const std::string& id : thread_ids())
    if (!before.count(id)) started.push_back(id);
  ASSERT_EQ(started.size(), 1u);  // the decoder thread (a WAV decoder starts none of its own)
  const std::string decoder = started.front();
  std::vector<float> block(512 * 2);
  for (int i = 0; i < 8; ++i) out->read(block.data(), 512);
  sink->stop();
  out->read(block.data(), 512);  // the render side sees the stop
  // The nap under way ends; from then on the thread stays asleep (a thread that still polls its ring
  // wakes every 50 ms at the least).
  long last = wake_ups(decoder), calm = 0;
  for (int i = 0; i < 40 && calm < 3; ++i) {
    std::this_thread::sleep_for(60ms);
    const long now = wake_ups(decoder);
    calm = now == last ? calm + 1 : 0;
    last = now;
  }
  EXPECT_EQ(calm, 3) << "the decoder thread went on waking after its sink stopped";
  // Destroying the source still ends the thread at once.
  sink.reset();
  mix->reclaim();
  EXPECT_FALSE(thread_ids().count(decoder));
}

// A sink that has played its first source out goes on with the next one to its end: the source passed
// is let go, not the one that follows it.
TEST_F(DecoderTest, TheSourceAfterAPlayedOutOneDecodesToItsEnd) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(pb::decoding_source(pb::Decoder::open(dir_ + "/tone.wav"), 100ms));
  sink->append(pb::decoding_source(pb::Decoder::open(dir_ + "/ramp.wav"), 100ms));  // 3 s, 30 rings
  std::vector<float> block(512 * 2);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!sink->empty() && std::chrono::steady_clock::now() < deadline) {
    out->read(block.data(), 512);
    std::this_thread::sleep_for(1ms);  // a quick render thread, but one its decoders keep up with
  }
  ASSERT_TRUE(sink->empty()) << "the second source stopped short of its end";
  EXPECT_EQ(sink->position(), 3000ms);  // every frame of the second source was delivered
}

TEST_F(DecoderTest, SeeksInQuickSuccessionEachLandWhileTheRenderSidePulls) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(pb::decoding_source(pb::Decoder::open(dir_ + "/steps.wav"), 100ms));
  std::atomic<bool> quit{false};
  std::atomic<int64_t> pulled{0};  // frames the render side has taken
  std::thread render([&] {
    std::vector<float> block(512 * 2);
    while (!quit) {
      out->read(block.data(), 512);
      pulled += 512;
      std::this_thread::sleep_for(2ms);
    }
  });
  const int targets_ms[] = {3000, 200, 2900, 2900, 1000, 0, 1750, 3100, 600, 2400, 50};
  for (int ms : targets_ms) {
    SCOPED_TRACE(ms);
    const int64_t before = pulled;
    auto res = sink->seek(std::chrono::milliseconds(ms), 2s);
    ASSERT_TRUE(res.ok()) << res.error_text();
    auto p = sink->position();
    // The place reached is the target plus what the render side played since the seek was asked (on a
    // busy machine that can be a few hundred ms), and no more than 150 ms beyond.
    const auto played = std::chrono::milliseconds((pulled - before) * 1000 / 44100);
    EXPECT_GE(p, std::chrono::milliseconds(ms));
    EXPECT_LT(p, std::chrono::milliseconds(ms + 150) + played);
  }
  // Once the file has played out the sink holds nothing: a seek then counts as done and changes nothing.
  ASSERT_TRUE(sink->seek(3999ms, 2s).ok());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!sink->empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(sink->empty());
  const auto end = sink->position();
  EXPECT_GE(end, 3999ms);
  EXPECT_TRUE(sink->seek(1s, 2s).ok());
  EXPECT_EQ(sink->position(), end);
  quit = true;
  render.join();
}

TEST_F(DecoderTest, ContentDecidesTheFormatAndATruncatedFilePlaysWhatItHas) {
  // FLAC content under an .mp3 name.
  const std::string flac = make(dir_, formats()[5]);
  fs::copy_file(flac, dir_ + "/misnamed.mp3", fs::copy_options::overwrite_existing);
  auto dec = pb::Decoder::open(dir_ + "/misnamed.mp3");
  EXPECT_EQ(dec->codec_name(), "flac");
  std::vector<float> buf(4096 * 2);
  size_t frames = 0;
  for (size_t n; (n = dec->read(buf.data(), 4096)) > 0;) frames += n;
  EXPECT_EQ(frames, 88200u);

  // The first half of an MP3: what is there plays, then the stream ends without an error.
  const std::string mp3 = make(dir_, formats()[4]);
  const std::string half = dir_ + "/half.mp3";
  fs::copy_file(mp3, half, fs::copy_options::overwrite_existing);
  fs::resize_file(half, fs::file_size(mp3) / 2 + 123);
  auto cut = pb::decoding_source(pb::Decoder::open(half));
  auto got = vz::test::pull(*cut);
  EXPECT_TRUE(cut->exhausted());
  EXPECT_NEAR(static_cast<double>(got.size() / 2), 44100.0, 2205.0);
  EXPECT_NEAR(vz::test::zero_cross_frequency(vz::test::channel(got, 2, 0, 4410, 30000), 44100), 440.0, 1.5);
}

TEST_F(DecoderTest, BadFilesFailWithTheirKindOfError) {
  const std::string garbage = dir_ + "/garbage.mp3";
  {
    std::ofstream o(garbage, std::ios::binary);
    for (int i = 0; i < 5000; ++i) o.put(static_cast<char>((i * 7919) & 0xff));
  }
  const std::string empty = dir_ + "/empty.wav";
  std::ofstream(empty).close();
  const std::string text = dir_ + "/notes.flac";
  std::ofstream(text) << "this is not audio\n";

  struct Case {
    std::string path;
    bool open_error;      // FileOpenError rather than DecodeError
    std::string message;  // expected what() when not empty
  };
  const std::vector<Case> cases = {
      {dir_ + "/missing.mp3", true, "No such file or directory"},
      {dir_, true, "Is a directory"},
      {garbage, false, ""},
      {empty, false, ""},
      {text, false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      pb::Decoder::open(c.path);
      ADD_FAILURE() << "opened";
    } catch (const pb::FileOpenError& e) {
      EXPECT_TRUE(c.open_error) << e.what();
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    } catch (const pb::DecodeError& e) {
      EXPECT_FALSE(c.open_error) << e.what();
      EXPECT_STRNE(e.what(), "");
    }
  }
}

}  // namespace
