// Crossfade, fade-stop, ramp and overlay arithmetic; per-file gain keys and limits; waveform bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio/fade_math.h"
#include "audio/file_gains.h"
#include "audio/waveform.h"
#include "support/result_text.h"

namespace vz {
namespace {

// Checks the audio arithmetic against known results: crossfade and stop gains, cue ranges, ramps,
// overlay envelopes, per-file gains and waveform bytes. Most tests walk a table of literal inputs
// and expected outputs, passing elapsed time in as a number, so no clock or playback takes part.
// The per-file gain tests differ: they write to a table that outlives a single call, so each
// starts and ends with it cleared. One of them also creates a real file, because a stored gain can
// depend on the file's size and time.
TEST(CrossfadeGains, Table) {
  struct Case {
    double e;
    uint64_t overlap, fo, fi;
    float out, in;
  };
  // The outgoing fade fills the last `fo` ms of the overlap, the incoming one the first `fi` ms.
  // With overlap 8000 and `fo` 3000 the fade-out starts at 5000, so at 6500 half of it is left:
  // (8000 - 6500) / 3000 = 0.5. At 1000 the incoming gain is 1000 / 2000 = 0.5.
  const Case cases[] = {
      {0, 8000, 3000, 2000, 1.0f, 0.0f},
      {1000, 8000, 3000, 2000, 1.0f, 0.5f},
      {4000, 8000, 3000, 2000, 1.0f, 1.0f},
      {5000, 8000, 3000, 2000, 1.0f, 1.0f},
      {6500, 8000, 3000, 2000, 0.5f, 1.0f},
      {8000, 8000, 3000, 2000, 0.0f, 1.0f},
      {9000, 8000, 3000, 2000, 0.0f, 1.0f},
      // No fade-out: full gain for the whole overlap, then cut.
      {7999, 8000, 0, 0, 1.0f, 1.0f},
      {8000, 8000, 0, 0, 0.0f, 1.0f},
      // Fade-out over the whole overlap.
      {15000, 30000, 30000, 30000, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(crossfade_outgoing_gain(c.e, c.overlap, c.fo), c.out) << c.e << " fo " << c.fo;
    EXPECT_FLOAT_EQ(crossfade_incoming_gain(c.e, c.fi), c.in) << c.e << " fi " << c.fi;
  }
}

TEST(FadeStopGain, Table) {
  struct Case {
    double e;
    uint64_t d;
    float g;
  };
  // The gain is 1 - e/d, held at 0 once the time is past: 250 of 1000 ms gives 0.75. A zero
  // duration must not divide: it still gives 1 at time 0 and 0 from then on.
  for (auto c : {Case{0, 1000, 1.0f}, Case{250, 1000, 0.75f}, Case{1000, 1000, 0.0f}, Case{5000, 1000, 0.0f},
                 Case{0, 0, 1.0f}, Case{1, 0, 0.0f}})
    EXPECT_FLOAT_EQ(fade_stop_gain(c.e, c.d), c.g) << c.e << "/" << c.d;
}

TEST(PlayedRange, CuePoints) {
  using O = std::optional<uint64_t>;
  struct Case {
    O total, in, out;
    uint64_t start, length;
  };
  // The start is the cue-in clamped to a known total, and the length runs from there to the
  // cue-out or the end: 2000 to 7000 gives 5000. With no known end and no usable cue-out the
  // length is 0, which here means unknown.
  const Case cases[] = {
      {10000, {}, {}, 0, 10000},      {10000, 2000, 7000, 2000, 5000},
      {10000, 12000, {}, 10000, 0},    // cue-in beyond the end plays nothing
      {10000, 5000, 4000, 5000, 0},    // cue-out before cue-in: to the end
      {10000, {}, 20000, 0, 10000},    // cue-out clamps to the end
      {{}, 5000, 20000, 5000, 15000},  // unknown duration
      {{}, 5000, {}, 5000, 0},        {{}, 5000, 3000, 5000, 0},
      {0, 1000, 3000, 1000, 2000},  // a zero duration counts as unknown
  };
  for (const auto& c : cases) {
    auto r = played_range(c.total, c.in, c.out);
    EXPECT_EQ(r.start_ms, c.start);
    // A length of 0 is ambiguous, so `empty` has to be checked apart from it: {10000, 12000} is
    // empty, while {unknown, 5000} also has length 0 but still plays. The test for a total above 0
    // keeps a zero duration from being taken for a known end.
    EXPECT_EQ(r.length_ms, c.length);
    // Only a cue-in at or beyond a known end leaves nothing to play.
    EXPECT_EQ(r.empty, c.total && *c.total > 0 && c.in && *c.in >= *c.total);
  }
  // The boundary itself: a cue-in exactly at the end is empty, one millisecond earlier is not.
  EXPECT_TRUE(played_range(10000, 10000, {}).empty);
  EXPECT_FALSE(played_range(10000, 9999, {}).empty);
}

TEST(OverlayRange, EmptyRangesAreRefusedWhenAnEndIsKnown) {
  using O = std::optional<uint64_t>;
  struct Case {
    O total, in, out;
    bool ok;
    uint64_t start, length;
  };
  // Stricter than played_range: a cue-out at or before the cue-in is refused instead of ignored.
  // For {10000, 5000, 4000} played_range plays the last 5000 ms, while this returns no range.
  const Case cases[] = {
      {10000, 5000, 4000, false, 0, 0},    {10000, 12000, {}, false, 0, 0},
      {10000, 1000, {}, true, 1000, 9000}, {{}, {}, {}, true, 0, 0},  // unknown length, plays to the end
      {{}, 5000, 5000, false, 0, 0},       {{}, 1000, 5000, true, 1000, 4000},
  };
  for (const auto& c : cases) {
    auto r = overlay_range(c.total, c.in, c.out);
    ASSERT_EQ(r.has_value(), c.ok);
    if (r) {
      EXPECT_EQ(r->start_ms, c.start);
      EXPECT_EQ(r->length_ms, c.length);
    }
  }
}

TEST(Ramps, SmoothstepAndRetargetValue) {
  // With t = 0.5 the curve 3t² - 2t³ is 0.5, so the value is 1.0 - 0.8 * 0.5 = 0.6.
  EXPECT_FLOAT_EQ(smoothstep_ramp(1.0f, 0.2f, 500.0f, 1000), 0.6f);
  EXPECT_FLOAT_EQ(smoothstep_ramp(1.0f, 0.2f, 0.0f, 1000), 1.0f);
  EXPECT_FLOAT_EQ(smoothstep_ramp(1.0f, 0.2f, 5000.0f, 1000), 0.2f);
  // A ramp of zero length is already at its target.
  EXPECT_FLOAT_EQ(smoothstep_ramp(1.0f, 0.2f, 10.0f, 0), 0.2f);
  // A quarter of the way tells the curve from a straight line: 3/16 - 2/64 = 0.15625, not 0.25.
  EXPECT_NEAR(smoothstep_ramp(0.0f, 1.0f, 250.0f, 1000), 0.15625f, 1e-6);
}

TEST(Ramps, DecibelLevels) {
  struct Case {
    float db;
    float gain;
  };
  // Levels are clamped to -30 to 0 dB before 10^(db/20): -40 gives 10^-1.5 and +6 gives 1. Values
  // that are not finite fall back to -12 dB, 10^-0.6.
  for (auto c : {Case{-40.0f, std::pow(10.0f, -1.5f)}, Case{6.0f, 1.0f}, Case{-6.0f, std::pow(10.0f, -0.3f)},
                 Case{NAN, std::pow(10.0f, -0.6f)}, Case{INFINITY, std::pow(10.0f, -0.6f)}})
    EXPECT_FLOAT_EQ(ducking_gain_from_db(c.db), c.gain) << c.db;
  EXPECT_NEAR(ducking_gain_from_db(-45.0f), 0.0316f, 1e-4);
}

TEST(OverlayEnvelope, AttackReleaseAndFades) {
  OverlayEnvelopeInput base;
  base.length_ms = 10000;
  base.duck_attack_ms = 350;
  base.duck_release_ms = 700;
  base.fade_in_ms = 120;
  base.fade_out_ms = 250;
  base.duck_level = 0.5f;
  struct Case {
    uint64_t h;
    bool stopping;
    uint64_t s, F;
    float duck, vol;
    bool ended;
  };
  // At 60 ms the attack is 60/350 done and the fade-in 60/120, hence volume 0.5. At 9650 ms 350 ms
  // remain, half of the release, so ducking is back up to 0.75 while the 250 ms fade-out has not
  // begun. In a stop, `s` counts from the stop itself: 250 of 500 ms gives volume 0.5. `ended`
  // follows the volume, not the ducking: at `s` = 500 it is set although the music is still partly
  // ducked.
  const Case cases[] = {
      {0, false, 0, 0, 1.0f, 0.0f, false},
      {60, false, 0, 0, 1.0f - 0.5f * 60.0f / 350.0f, 0.5f, false},
      {350, false, 0, 0, 0.5f, 1.0f, false},
      {9300, false, 0, 0, 0.5f, 1.0f, false},  // release starts 700 ms before the end
      {9650, false, 0, 0, 0.75f, 350.0f / 250.0f > 1 ? 1.0f : 0.0f, false},
      {9875, false, 0, 0, 1.0f - 0.5f * 125.0f / 700.0f, 0.5f, false},
      {10000, false, 0, 0, 1.0f, 0.0f, true},
      {2000, true, 250, 500, 0.5f + 0.5f * 250.0f / 700.0f, 0.5f, false},
      {2000, true, 500, 500, 0.5f + 0.5f * 500.0f / 700.0f, 0.0f, true},
      {2000, true, 0, 0, 0.5f, 0.0f, true},  // a stop without fade is immediate
  };
  for (const auto& c : cases) {
    OverlayEnvelopeInput in = base;
    in.h_ms = c.h;
    in.stopping = c.stopping;
    in.s_ms = c.s;
    in.stop_fade_ms = c.F;
    auto e = overlay_envelope(in);
    EXPECT_NEAR(e.ducking, c.duck, 1e-5) << c.h << " " << c.s;
    EXPECT_NEAR(e.volume, c.vol, 1e-5) << c.h << " " << c.s;
    EXPECT_EQ(e.ended, c.ended) << c.h << " " << c.s;
  }
}

TEST(OverlayEnvelope, UnknownLengthHasNoEndFadeOrRelease) {
  OverlayEnvelopeInput in;
  // Far beyond the attack, with `length_ms` left unset: the fade-out and release count back from
  // the end, so without one the overlay stays at full volume and full ducking.
  in.h_ms = 1000000;
  in.duck_attack_ms = 100;
  in.duck_release_ms = 700;
  in.fade_out_ms = 250;
  in.duck_level = 0.25f;
  auto e = overlay_envelope(in);
  EXPECT_FLOAT_EQ(e.ducking, 0.25f);
  EXPECT_FLOAT_EQ(e.volume, 1.0f);
  EXPECT_FALSE(e.ended);
}

// Clears the shared gain table on both sides of a test, so that no entry leaks in or out.
class FileGains : public ::testing::Test {
 protected:
  void SetUp() override { clear_file_gains_for_tests(); }
  void TearDown() override { clear_file_gains_for_tests(); }
};

TEST_F(FileGains, KeysFoldSlashesAndCase) {
  struct Case {
    const char* in;
    const char* key;
  };
  // Folding case has to cover Cyrillic and umlauts too, not just ASCII letters.
  const Case cases[] = {
      {"C:\\Music\\Song.MP3", "c:/music/song.mp3"}, {"/home/DJ/Трек.mp3", "/home/dj/трек.mp3"}, {"ÄÖÜ\\x", "äöü/x"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_gain_key(c.in), c.key);
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{"C:\\Music\\A.mp3", 2.0f, {}, {}}})));
  EXPECT_EQ(lookup_file_gain("c:/music/a.mp3"), 2.0f);
  // Another spelling of the same path must reach the same entry; its gain of 1 removes it, which
  // is why the count ends at 0.
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{"c:/MUSIC/a.mp3", 1.0f, {}, {}}})));
  EXPECT_EQ(lookup_file_gain("C:\\Music\\A.mp3"), 1.0f);
  EXPECT_EQ(file_gain_count(), 0u);
}

TEST_F(FileGains, BatchesAreValidatedWhole) {
  const std::string invalid = "Некорректные поправки громкости файлов";
  struct Case {
    std::vector<FileGainUpdate> batch;
    std::optional<std::string> answer;
  };
  // Every record has the same key, so it is the number of records that is limited, not the number
  // of distinct files.
  std::vector<FileGainUpdate> big(kMaxFileGainBatch + 1, FileGainUpdate{"x", 2.0f, {}, {}});
  std::vector<FileGainUpdate> limit(kMaxFileGainBatch, FileGainUpdate{"x", 2.0f, {}, {}});
  // Accepted paths have 1 to 8192 bytes and accepted gains are finite, from 0 to 4 inclusive. The
  // first two batches put a valid record before the bad one, so a partly applied batch would show
  // in the count.
  std::vector<Case> cases = {
      {{{"a", 2.0f, {}, {}}, {"b", 4.5f, {}, {}}}, invalid},
      {{{"a", 2.0f, {}, {}}, {"", 2.0f, {}, {}}}, invalid},
      {{{std::string(8193, 'p'), 2.0f, {}, {}}}, invalid},
      {{{"a", -0.1f, {}, {}}}, invalid},
      {{{"a", NAN, {}, {}}}, invalid},
      {{{"a", INFINITY, {}, {}}}, invalid},
      {big, invalid},
      {limit, std::nullopt},
      {{{std::string(8192, 'p'), 4.0f, {}, {}}, {"z", 0.0f, {}, {}}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (auto& c : cases) {
    clear_file_gains_for_tests();
    EXPECT_EQ(testing_result::failure_of(set_file_gains(c.batch)), c.answer) << c.batch.size();
    if (c.answer) {
      EXPECT_EQ(file_gain_count(), 0u) << "a refused batch changes nothing";
    }
  }
}

TEST_F(FileGains, NeutralGainsRemoveAndTheTableIsCapped) {
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{"k", 2.0f, {}, {}}})));
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{"k", 0.99999994f, {}, {}}})));
  EXPECT_EQ(file_gain_count(), 0u) << "within 2^-23 of 1 removes";
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{"k", 1.0001f, {}, {}}})));
  EXPECT_FLOAT_EQ(lookup_file_gain("k"), 1.0001f);
  // Later record of a key wins.
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{"k", 3.0f, {}, {}}, {"K", 0.5f, {}, {}}})));
  // "K" folds to "k", so the two records compete for one entry.
  EXPECT_FLOAT_EQ(lookup_file_gain("k"), 0.5f);

  clear_file_gains_for_tests();
  std::vector<FileGainUpdate> fill;
  // Leaves exactly one free place below the cap of 100,000.
  for (int i = 0; i < 99999; ++i) fill.push_back({"f" + std::to_string(i), 2.0f, {}, {}});
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({fill.begin(), fill.begin() + 50000})));
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({fill.begin() + 50000, fill.end()})));
  EXPECT_EQ(file_gain_count(), 99999u);
  // Two new keys would make 100,001, so neither is stored, not even the one that would fit.
  EXPECT_EQ(testing_result::failure_of(set_file_gains({{"new1", 2.0f, {}, {}}, {"new2", 2.0f, {}, {}}})),
            std::optional<std::string>("Слишком много поправок громкости"));
  EXPECT_EQ(file_gain_count(), 99999u);
  // Replacing "f1" and "f2" takes no room; only "new1" counts, which fills the table exactly.
  EXPECT_FALSE(
      testing_result::failure_of(set_file_gains({{"f1", 3.0f, {}, {}}, {"f2", 3.0f, {}, {}}, {"new1", 2.0f, {}, {}}})));
  EXPECT_EQ(file_gain_count(), 100000u);
  // 0.99999994 is not exactly 1, so it still counts as a possible new entry.
  EXPECT_TRUE(testing_result::failure_of(set_file_gains({{"new9", 0.99999994f, {}, {}}})));
}

TEST_F(FileGains, StaleEntriesAreIgnored) {
  auto dir = std::filesystem::temp_directory_path() / ("vz-gain-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "Track.wav").string();
  { std::ofstream(file) << std::string(1000, 'x'); }

  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{file, 2.0f, 1000, {}}})));
  EXPECT_EQ(lookup_file_gain(file), 2.0f);
  { std::ofstream(file, std::ios::app) << "y"; }
  EXPECT_EQ(lookup_file_gain(file), 1.0f) << "size changed";
  // The entry was only ignored, not erased: once the size matches again the gain applies without
  // being set anew.
  std::filesystem::resize_file(file, 1000);
  EXPECT_EQ(lookup_file_gain(file), 2.0f) << "size is back";

  // The file's time is set, not read: every write above moves it, and on a busy machine a time read
  // before them can land on any millisecond after.
  const timespec times[2] = {{1700000000, 250'600'000}, {1700000000, 250'600'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The 250.6 ms set above are cut to 250, not rounded to 251.
  const uint64_t mtime = 1700000000250u;
  struct Case {
    std::optional<uint64_t> size;
    uint64_t mtime;
    float gain;
  };
  // A difference of one millisecond either way voids the gain. When both size and time are stored,
  // both have to match.
  const Case cases[] = {{{}, mtime + 1, 1.0f}, {{}, mtime - 1, 1.0f}, {1000, mtime, 3.0f}, {{}, mtime, 3.0f}};
  for (const auto& c : cases) {
    ASSERT_FALSE(testing_result::failure_of(set_file_gains({{file, 3.0f, c.size, c.mtime}})));
    EXPECT_EQ(lookup_file_gain(file), c.gain) << "stored time " << c.mtime << ", file's " << mtime;
  }
  ASSERT_FALSE(testing_result::failure_of(set_file_gains({{(dir / "gone.wav").string(), 3.0f, 5, {}}})));
  EXPECT_EQ(lookup_file_gain((dir / "gone.wav").string()), 1.0f) << "unreadable file";
  std::filesystem::remove_all(dir);
}

TEST(Waveform, PackingRounding) {
  // Peaks become hundredths, rounded to the nearest: 0.005 gives 1, 0.004 gives 0 and 0.015 gives
  // 2. 3.0 would be 300 and is capped at 255; negative and NaN peaks become 0.
  auto b = pack_waveform_peaks({0.005f, 0.004f, 1.0f, 3.0f, -0.2f, NAN, 0.015f});
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 100, 255, 0, 0, 2}));
}

TEST(Waveform, HalvingKeepsTheLarger) {
  // Neighbours are taken in pairs, and a NaN loses to the number beside it.
  EXPECT_EQ(waveform_peaks({0.1f, 0.5f, 0.7f, 0.2f, NAN, 0.3f}, 2), (std::vector<float>{0.5f, 0.7f, 0.3f}));
}

TEST(Waveform, BucketRanges) {
  // 10 peaks into 4 buckets cover 0–1, 2–4, 5–6 and 7–9: each bucket's maximum marks its range.
  std::vector<float> p = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.10f};
  EXPECT_EQ(collect_waveform_bytes(p, 0, 4, 4), (std::vector<uint8_t>{2, 5, 7, 10}));
  // The bucket range excludes its end and the boundaries still come from all 4 buckets, so a
  // partial request returns the same bytes as the full one.
  EXPECT_EQ(collect_waveform_bytes(p, 1, 3, 4), (std::vector<uint8_t>{5, 7}));
  EXPECT_EQ(collect_waveform_bytes({0.1f, 0.2f, 0.3f}, 0, 3, 3), (std::vector<uint8_t>{10, 20, 30}));
  // More buckets than a whole share: every bucket still holds one peak.
  EXPECT_EQ(collect_waveform_bytes({0.1f, NAN, 0.3f}, 0, 3, 3), (std::vector<uint8_t>{10, 0, 30}));
  EXPECT_TRUE(collect_waveform_bytes({}, 0, 0, 0).empty());
}

}  // namespace
}  // namespace vz
