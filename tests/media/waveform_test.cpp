/*
 * Checks waveform peaks by writing synthetic WAV files into a temporary folder and decoding them
 * again. The expected values follow from the sample count: one peak per 10 ms, scaled so that full
 * amplitude is 100, with longer files squeezed into 16,384 peaks. Failures are checked by their
 * text.
 */
#include "media/audio_waveform.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace vz::media {
namespace {

// A decode failure is recorded without ending the test; the empty result then makes the size
// checks fail too.
WaveformData waveform_ok(const std::string& path) {
  auto r = compute_audio_waveform(path);
  if (!r.ok()) ADD_FAILURE() << r.error_text();
  return !r.ok() ? WaveformData{} : (*r);
}

// Samples are interleaved, so i / channels is the frame number and all channels of a frame get the
// same value. The sign flips every 50 frames.
std::vector<float> square(double seconds, unsigned rate, unsigned channels) {
  std::vector<float> s(size_t(seconds * rate) * channels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = ((i / channels) / 50) % 2 ? 1.0f : -1.0f;
  return s;
}

TEST(Waveform, OneBytePerTenMillisecondsUpToTheCap) {
  test::TempDir dir;
  test::write_wav(dir / "60.wav", square(60, 44100, 2), 2, 44100);
  const auto w60 = waveform_ok(dir / "60.wav");
  EXPECT_EQ(w60.peaks.size(), 6000u);
  EXPECT_EQ(w60.durationMs, 60000u);
  EXPECT_EQ(w60.peaks, std::vector<uint8_t>(6000, 100));  // full-scale square wave

  // 3 minutes: 18,000 blocks into 16,384 bytes.
  test::write_wav(dir / "180.wav", std::vector<float>(180 * 8000, 0.0f), 1, 8000);
  const auto w180 = waveform_ok(dir / "180.wav");
  EXPECT_EQ(w180.peaks.size(), 16384u);
  EXPECT_EQ(w180.peaks, std::vector<uint8_t>(16384, 0));
  EXPECT_EQ(w180.durationMs, 180000u);
}

TEST(Waveform, LongFilesHalveTheirBlocks) {
  test::TempDir dir;
  // 11 minutes of 8 kHz mono: more than 65,536 blocks of 10 ms, so the list halves once. A loud burst in
  // the last second shows at the end.
  std::vector<float> s(size_t(660) * 8000, 0.0f);
  for (size_t i = s.size() - 8000; i < s.size(); ++i) s[i] = 0.5f;
  test::write_wav(dir / "long.wav", s, 1, 8000, vz::test::WavSample::Float32);
  const auto w = waveform_ok(dir / "long.wav");
  EXPECT_EQ(w.peaks.size(), 16384u);
  EXPECT_EQ(w.durationMs, 660000u);
  EXPECT_EQ(w.peaks.back(), 50);
  EXPECT_EQ(w.peaks.front(), 0);
}

TEST(Waveform, PartialLastBlockAndErrors) {
  test::TempDir dir;
  std::vector<float> s(8000 + 20, 0.0f);  // one second and 2.5 ms
  s.back() = 0.25f;
  test::write_wav(dir / "tail.wav", s, 1, 8000, vz::test::WavSample::Float32);
  const auto w = waveform_ok(dir / "tail.wav");
  ASSERT_EQ(w.peaks.size(), 101u);
  // At 8 kHz a block is 80 samples, so 8020 samples give 100 full blocks and one of 20, whose 0.25
  // becomes 25.
  EXPECT_EQ(w.peaks.back(), 25);
  // 8020 / 8 is 1002.5 ms, and the fraction is dropped.
  EXPECT_EQ(w.durationMs, 1002u);

  EXPECT_EQ(compute_audio_waveform(dir.path).error_text(), "Не удалось открыть файл: Is a directory (os error 21)");
  EXPECT_EQ(compute_audio_waveform(dir / "gone.wav").error_text(),
            "Не удалось открыть файл: No such file or directory (os error 2)");
  test::write_bytes(dir / "empty.wav", "");
  EXPECT_EQ(compute_audio_waveform(dir / "empty.wav").error_text().rfind("Не удалось декодировать файл: ", 0), 0u);
}

}  // namespace
}  // namespace vz::media
