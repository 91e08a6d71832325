// The previewers playing on a clock-driven device of the null backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "audio/crossfade_preview.h"
#include "audio/prelisten.h"
#include "audio/transition_preview.h"
#include "platform/audio_io/null_backend.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// A 16-bit stereo WAV of a 440 Hz tone at half scale.
void write_tone_wav(const fs::path& path, double seconds, uint32_t rate = 44100) {
  // A fractional frame is dropped. Each frame takes 4 bytes (two channels of 16 bits), so 1.0 s at
  // 44100 Hz gives 44100 frames and 176400 data bytes.
  const uint32_t frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t data_bytes = frames * 4;
  std::ofstream f(path, std::ios::binary);
  // Both helpers write the value's bytes as they lie in memory, which matches WAV's little-endian
  // fields on a little-endian host.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 8 + 16 for the fmt chunk and 8
  // for the data header make 36, so the 1 s tone stores 176436.
  u32(36 + data_bytes);
  f.write("WAVE", 4);
  f.write("fmt ", 4);
  u32(16);
  // Format tag 1 is plain integer PCM. The byte rate and the block align below must agree with two
  // 16-bit channels, 4 bytes per frame.
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(data_bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    // 16383 of 32767 peaks at about 0.5 once decoded, which is why the tests bracket a full-volume
    // tone between 0.4 and 0.6.
    auto s = static_cast<int16_t>(std::lround(16383.0 * std::sin(2 * M_PI * 440.0 * i / rate)));
    u16(static_cast<uint16_t>(s));
    u16(static_cast<uint16_t>(s));
  }
}

// Peak of the samples of [from_ms, to_ms) of a stereo 44.1 kHz rendering.
float peak(const std::vector<float>& s, double from_ms, double to_ms) {
  // Milliseconds are cut to whole frames before doubling, so both bounds fall on a frame's first
  // sample: 100 ms is frame 4410, index 8820. Only the end is clamped to the buffer. A window
  // wholly past it yields 0, so a check for silence means something only if enough audio was
  // rendered.
  size_t a = static_cast<size_t>(from_ms * 44.1) * 2, b = std::min(s.size(), static_cast<size_t>(to_ms * 44.1) * 2);
  float p = 0;
  for (size_t i = a; i < b; ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

// Gives each test a fresh null output device, registered as the default, and a temporary directory
// holding a 1 s tone. Without a running clock, a test moves playback on by calling render().
class PreviewPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_io::use_null_backend(true);
    audio_io::clear_null_devices();
    // The rate and channel count must stay at 44100 and 2, because render() and peak() have 44.1
    // frames per millisecond and stereo interleaving built in.
    phones = audio_io::NullOutputDevice::add("Наушники", audio_io::StreamConfig{44100, 2, audio_io::SampleFormat::F32},
                                             /*is_default=*/true);
    // The process id keeps test processes running side by side out of each other's directory.
    dir = fs::temp_directory_path() / ("vz-preview-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    tone = (dir / "tone.wav").string();
    write_tone_wav(tone, 1.0);
  }
  // Engines are locals of the test bodies, so they are already destroyed when the devices are
  // cleared and the tone file is deleted.
  void TearDown() override {
    audio_io::clear_null_devices();
    audio_io::use_null_backend(false);
    fs::remove_all(dir);
  }
  // Renders `ms` of audio from the device (the decoder thread is given time to keep ahead).
  std::vector<float> render(double ms) {
    std::vector<float> out;
    size_t total = static_cast<size_t>(ms * 44.1);
    while (total > 0) {
      // Pulls at most 2205 frames, 50 ms of audio, after each 5 ms sleep, so 600 ms takes about a
      // dozen pulls. The total counts frames, and the last pull may be shorter.
      size_t n = std::min<size_t>(total, 2205);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto part = phones->render(n, 441);
      out.insert(out.end(), part.begin(), part.end());
      total -= n;
    }
    return out;
  }
  std::shared_ptr<audio_io::NullOutputDevice> phones;
  fs::path dir;
  std::string tone;
};

TEST_F(PreviewPlayback, PrelistenPlaysToItsEndOnThePreviewDevice) {
  PrelistenEngine pfl;
  auto started = start_prelisten(pfl, tone, std::string("Наушники"), 1.0f, 5'000, 0);
  ASSERT_TRUE(started.ok()) << started.error_text();
  EXPECT_TRUE(started.value().playing);
  EXPECT_EQ(started.value().durationMs, 1000u);  // the decoder's length beats the caller's
  auto audio = render(600);
  EXPECT_GT(peak(audio, 100, 600), 0.4f);
  EXPECT_LT(peak(audio, 100, 600), 0.6f);
  // Together with the first pull this asks for 1200 ms of a 1000 ms file, enough to run past its
  // end.
  render(600);
  auto s = prelisten_status(pfl);
  EXPECT_FALSE(s.playing);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.positionMs, 1000u);
  EXPECT_EQ(s.path, tone);
  // A finished track refuses a seek instead of starting again, even when the target lies inside
  // it.
  auto seek = seek_prelisten(pfl, 10);
  ASSERT_FALSE(seek.ok());
  EXPECT_EQ(seek.error_text(), "Трек завершён. Запустите предпрослушивание снова.");
  stop_prelisten(pfl);
  EXPECT_FALSE(phones->has_stream());
}

TEST_F(PreviewPlayback, PrelistenStartPastTheEndStartsOneMillisecondBefore) {
  PrelistenEngine pfl;
  phones->run_clock(1.0);  // a seek is carried out by the render thread
  auto started = start_prelisten(pfl, tone, std::nullopt, 1.0f, 0, 10'000'000);
  ASSERT_TRUE(started.ok()) << started.error_text();
  // A lower bound, since the clock is already running and the position may have moved on from 999.
  EXPECT_GE(started.value().positionMs, 999u);
  // The last millisecond plays out on the device's clock, however late a loaded machine runs it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline turns a track that never finishes into a failed expectation instead of a hang.
  while (!prelisten_status(pfl).finished && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  phones->run_clock(0);
  auto s = prelisten_status(pfl);
  EXPECT_TRUE(s.finished) << "not finished after 20 s, at " << s.positionMs << " ms";
}

TEST_F(PreviewPlayback, PrelistenVolumeRuleAndSeek) {
  PrelistenEngine pfl;
  // A NaN volume must not fail the start or reach the samples: the track plays, but as exact
  // zeros.
  ASSERT_TRUE(start_prelisten(pfl, tone, std::nullopt, std::numeric_limits<float>::quiet_NaN(), 0, 0).ok());
  EXPECT_EQ(peak(render(200), 20, 200), 0.0f);
  set_prelisten_volume(pfl, 1.7f);
  EXPECT_GT(peak(render(200), 50, 200), 0.4f);
  // The clock runs only around the seek, which needs a render thread to answer it. Playback may
  // advance before the clock stops, hence the lower bound on the position below.
  phones->run_clock(1.0);
  auto sought = seek_prelisten(pfl, 700);
  phones->run_clock(0);
  ASSERT_TRUE(sought.ok()) << sought.error_text();
  EXPECT_GE(prelisten_status(pfl).positionMs, 700u);
  pause_prelisten(pfl, true);
  // The repeated call shows that the flag sets the state and does not toggle it. Paused then reads
  // as neither playing nor finished.
  pause_prelisten(pfl, true);
  auto paused = prelisten_status(pfl);
  EXPECT_FALSE(paused.playing);
  EXPECT_FALSE(paused.finished);
  EXPECT_EQ(peak(render(100), 20, 100), 0.0f);
}

TEST_F(PreviewPlayback, PreviewDeviceIsMatchedExactly) {
  PrelistenEngine pfl;
  // Differs from the device's name only in the case of its first letter. The start is refused and
  // does not fall back to the default output, though that is the same device.
  auto r = start_prelisten(pfl, tone, std::string("наушники"), 1.0f, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Выход предпрослушивания отключён. Выберите доступные наушники.");
  auto empty_name = start_prelisten(pfl, tone, std::string(""), 1.0f, 0, 0);
  EXPECT_TRUE(empty_name.ok()) << empty_name.error_text();  // the default output
}

TEST_F(PreviewPlayback, TransitionWindowPlaysClipsAtTheirPlaces) {
  TransitionPreviewEngine tp;
  // The clip enters 500 ms into a 2 s window and sounds for its 1 s cue range.
  auto r = start_transition_preview(tp, {PreviewClip{tone, 500, 0, 1000, 0, 0, 1.0f}}, 0, 2000, std::string("Наушники"),
                                    1.0f);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), 2000u);
  // Runs 300 ms past the 2000 ms window so that the preview has ended by the last check. The clip
  // should sound from 500 to 1500 ms, and the peak windows keep clear of both edges.
  auto audio = render(2300);
  EXPECT_LT(peak(audio, 0, 480), 0.01f);
  EXPECT_GT(peak(audio, 600, 1400), 0.4f);
  EXPECT_LT(peak(audio, 1520, 2300), 0.01f);
  EXPECT_FALSE(transition_preview_sounding(tp));
  stop_transition_preview(tp);
  EXPECT_FALSE(phones->has_stream());
}

TEST_F(PreviewPlayback, TransitionClipBeyondTheShortenedFileIsReported) {
  TransitionPreviewEngine tp;
  // The cue range of 5000 to 9000 ms lies wholly outside the 1000 ms tone, so the start itself
  // fails and no silent window is played.
  auto r = start_transition_preview(tp, {PreviewClip{tone, 0, 5'000, 9'000, 0, 0, 1.0f}}, 0, 2000, std::nullopt, 1.0f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(),
            "Файл изменился: позиция прослушивания находится после его конца. Выполните анализ заново.");
}

TEST_F(PreviewPlayback, CrossfadePreviewAnswersItsLength) {
  std::unique_ptr<EnginePreview> slot;
  auto r = preview_crossfade(slot, std::string("Наушники"), 0.7f, CrossfadeRequest{tone, tone, 400, 400, 400});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), 400u + 600 + 600);  // overlap 400, pre- and post-roll the rest of each 1 s track
  // The caller owns the slot: a successful start fills it, and stopping resets it to null as well
  // as releasing the device's stream.
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->has_sound());
  stop_crossfade_preview(slot);
  EXPECT_FALSE(slot);
  EXPECT_FALSE(phones->has_stream());
  // A missing file is named by its side; with both missing, the outgoing one first.
  struct Case {
    std::string outgoing, incoming;
    const char* prefix;
  };
  for (const Case& c : {Case{"/nonexistent/x.wav", tone, "Не удалось открыть уходящий трек: "},
                        Case{tone, "/nonexistent/y.wav", "Не удалось открыть входящий трек: "},
                        Case{"/nonexistent/x.wav", "/nonexistent/y.wav", "Не удалось открыть уходящий трек: "}}) {
    SCOPED_TRACE(c.outgoing + " -> " + c.incoming);
    auto missing = preview_crossfade(slot, std::nullopt, 0.7f, CrossfadeRequest{c.outgoing, c.incoming, 400, 0, 0});
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(missing.error_text().rfind(c.prefix, 0), 0u) << missing.error_text();
    EXPECT_FALSE(slot) << "a refused preview keeps nothing";
  }
}

}  // namespace
}  // namespace vz
