// The soak's search for where each row began on the air, on programmes made here: rows of steady tones
// at the studio's normalised level, crossfaded into each other, and a kill with the presenter's play
// after the start, sooner or later after the row before the kill began.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "soak_audio.h"

namespace vz::soak {
namespace {

constexpr unsigned kRate = 44100;
constexpr double kRowSeconds = 40;  // as the three-minute soak has them
const std::vector<double> kHz = {263.7, 495.0, 726.3, 1531.2, 1762.5, 1993.8};

// A row heard on the air: its tone from `at` for `seconds`.
struct Heard {
  size_t row;
  double at, seconds;
};

// A mono 16-bit file of the rows' tones (amplitude 0.04, about -28 dBFS: what the studio plays out of a
// -8 dBFS file once its loudness is normalised), silence elsewhere.
MappedAudio programme(const std::filesystem::path& file, const std::vector<Heard>& heard, double length) {
  std::vector<float> x(static_cast<size_t>(length * kRate), 0.0f);
  for (const auto& h : heard) {
    const auto from = static_cast<size_t>(h.at * kRate);
    const size_t to = std::min(x.size(), from + static_cast<size_t>(h.seconds * kRate));
    for (size_t f = from; f < to; ++f)
      x[f] += 0.04f * static_cast<float>(std::sin(2 * M_PI * kHz[h.row] * double(f - from) / kRate));
  }
  std::vector<int16_t> s(x.size());
  for (size_t i = 0; i < x.size(); ++i) s[i] = static_cast<int16_t>(std::lround(x[i] * 32767));
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
  return MappedAudio::raw(file, 1, kRate);
}

struct Case {
  const char* name;
  std::vector<Heard> heard;
  double kill_at, pressed_at;  // -1: no kill / the studio did not come back
  size_t restart_row;
  std::vector<double> expected;  // each row's start in seconds, -1 for not heard
};

TEST(SoakRowStarts, FindsEachRowWhereItBeganOnTheAir) {
  const std::vector<Case> cases = {
      {"rows crossfaded 4 s into each other",
       {{0, 1, 40}, {1, 37, 40}, {2, 73, 40}},
       -1,
       -1,
       npos,
       {1, 37, 73, -1, -1, -1}},
      // The row before the kill began 14 s before the presenter's play after the start: sooner than a row
      // follows another in the list (26 s), which the search must not wait for.
      {"played after a start soon after the row before the kill began",
       {{0, 1, 40}, {1, 37, 8}, {2, 51.2, 40}, {3, 87.2, 10}},
       45,
       51,
       2,
       {1, 37, 51.2, 87.2, -1, -1}},
      {"played after a start long after the row before the kill began",
       {{0, 1, 40}, {1, 37, 30}, {2, 75.1, 40}, {3, 111.1, 10}},
       67,
       75,
       2,
       {1, 37, 75.1, 111.1, -1, -1}},
      // The kill came before the next row of the plan began; the presenter plays the one after it.
      {"a row the kill left out", {{0, 1, 30}, {2, 40.3, 40}}, 31, 40, 2, {1, -1, 40.3, -1, -1, -1}},
      {"no start after the kill", {{0, 1, 40}, {1, 37, 8}}, 45, -1, npos, {1, 37, -1, -1, -1, -1}},
  };
  std::vector<RowTone> rows;
  for (double hz : kHz) rows.push_back({hz, kRowSeconds});
  const auto file = std::filesystem::temp_directory_path() / ("soak-rows-" + std::to_string(getpid()) + ".s16");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double length = 0;
    for (const auto& h : c.heard) length = std::max(length, h.at + h.seconds + 2);
    const MappedAudio a = programme(file, c.heard, length);
    ASSERT_TRUE(a.ok());
    Restart restart;
    if (c.kill_at >= 0) restart.kill_frame = static_cast<size_t>(c.kill_at * kRate);
    if (c.pressed_at >= 0) {
      restart.row = c.restart_row;
      restart.played_from = static_cast<size_t>(c.pressed_at * kRate);
    }
    const std::vector<size_t> began = row_starts(a, rows, 0, restart);
    ASSERT_EQ(began.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      if (c.expected[i] < 0) {
        EXPECT_EQ(began[i], npos);
        continue;
      }
      ASSERT_NE(began[i], npos);
      EXPECT_NEAR(double(began[i]) / kRate, c.expected[i], 0.02);
    }
  }
  std::filesystem::remove(file);
}

// A list may play the opening row's track again after a hard time marker: the same tone, after the
// marker's silence. Looked for from the marker's time, it is found there and not inside the first row.
TEST(SoakRowStarts, FindsARowThatRepeatsTheToneBeforeItFromItsEarliestTime) {
  const auto file = std::filesystem::temp_directory_path() / ("soak-repeat-" + std::to_string(getpid()) + ".s16");
  const MappedAudio a = programme(file, {{0, 1, kRowSeconds}, {0, 50, kRowSeconds}}, 95);
  ASSERT_TRUE(a.ok());
  const std::vector<RowTone> rows = {{kHz[0], kRowSeconds}, {kHz[0], kRowSeconds}};
  const std::vector<size_t> began = row_starts(a, rows, 0, {}, {npos, static_cast<size_t>(49 * kRate)});
  ASSERT_NE(began[0], npos);
  ASSERT_NE(began[1], npos);
  EXPECT_NEAR(double(began[0]) / kRate, 1, 0.02);
  EXPECT_NEAR(double(began[1]) / kRate, 50, 0.02);
  std::filesystem::remove(file);
}

// The microphone's tone at -6 dBFS with two blocks lost from it half a second apart, as a capture that
// drops frames while it starts: each break is a click that reaches every row's tone in a 10-ms window.
// The clicks are no row's start; the row that begins later is found where it began.
TEST(SoakRowStarts, TakesNoClicksHalfASecondApartForARowsStart) {
  const auto file = std::filesystem::temp_directory_path() / ("soak-clicks-" + std::to_string(getpid()) + ".s16");
  std::vector<int16_t> s(static_cast<size_t>(30 * kRate));
  size_t phase = 0;
  for (size_t f = 0; f < s.size(); ++f, ++phase) {
    if (f == 10 * kRate || f == 10 * kRate + kRate / 2) phase += 22;  // a lost block of half a period
    double x = 0.5 * std::sin(2 * M_PI * 1000 * double(phase) / kRate);
    if (f >= 20 * kRate) x += 0.04 * std::sin(2 * M_PI * kHz[0] * double(f - 20 * kRate) / kRate);
    s[f] = static_cast<int16_t>(std::lround(x * 32767));
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
  const MappedAudio a = MappedAudio::raw(file, 1, kRate);
  ASSERT_TRUE(a.ok());
  const size_t at = onset(a, 0, a.frames(), kHz[0], -30, 0.5);
  ASSERT_NE(at, npos);
  EXPECT_NEAR(double(at) / kRate, 20, 0.02);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vz::soak
