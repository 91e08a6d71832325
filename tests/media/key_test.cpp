/*
 * Checks how a musical key is obtained, from written text and from sound. The text tables and the
 * wheel test tie key names, Camelot codes and pitch indexes together, with sharps as the one
 * spelling in answers. The next tests take the estimator's parts alone: the profile correlation
 * and the collector's decimation. The last ones write synthetic chords or noise to a file and run
 * analyze_audio_file over it, to see when a key is estimated, when none is given and when a tag
 * takes precedence.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/analysis.h"
#include "media/musical_key.h"

namespace vz::media {
namespace {

struct KeyText {
  const char* text;
  const char* name;  // null: no key
  // Null together with `name`, and not read in that case.
  const char* camelot;
};
void PrintTo(const KeyText& c, std::ostream* os) { *os << c.text; }

class KeyTextTable : public testing::TestWithParam<KeyText> {};

TEST_P(KeyTextTable, Parses) {
  const auto& c = GetParam();
  const auto key = parse_musical_key(c.text);
  if (!c.name) {
    EXPECT_FALSE(key.has_value()) << c.text << " → " << key->name;
    // EXPECT_FALSE does not end the test, so this return keeps the null name and code out of the
    // comparisons below.
    return;
  }
  ASSERT_TRUE(key.has_value()) << c.text;
  EXPECT_EQ(key->name, c.name) << c.text;
  EXPECT_EQ(key->camelot, c.camelot) << c.text;
}

// Case matters for a lone m, so "AM" is A major and "Am" is A minor, but not for the words or the
// code letters. Flats come back as sharps, even across a letter: "Cb" gives B.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyTextTable,
    testing::Values(KeyText{"8A", "Am", "8A"}, KeyText{"12b", "E", "12B"}, KeyText{"+8A", "Am", "8A"},
                    KeyText{"08A", "Am", "8A"}, KeyText{" 08a ", "Am", "8A"}, KeyText{"0A", nullptr, nullptr},
                    KeyText{"13B", nullptr, nullptr}, KeyText{"Bb", "A#", "6B"}, KeyText{"B", "B", "1B"},
                    KeyText{"Ebm", "D#m", "2A"}, KeyText{"C\u266F minor", "C#m", "12A"}, KeyText{"E\u266D", "D#", "5B"},
                    KeyText{"F MAJ", "F", "7B"}, KeyText{"AM", "A", "11B"}, KeyText{"Am", "Am", "8A"},
                    KeyText{"a min", "Am", "8A"}, KeyText{"Cb", "B", "1B"}, KeyText{"G major", "G", "9B"},
                    KeyText{"c Minor", "Cm", "5A"}, KeyText{"H", nullptr, nullptr}, KeyText{"Hm", nullptr, nullptr},
                    KeyText{"Cdorian", nullptr, nullptr}, KeyText{"", nullptr, nullptr},
                    KeyText{"   ", nullptr, nullptr},
                    KeyText{"C                               m", nullptr, nullptr},  // 33 bytes after trimming
                    KeyText{"  C                              m  ", "Cm", "5A"}),    // 32 bytes
    [](const testing::TestParamInfo<KeyText>& info) { return "case" + std::to_string(info.index); });

// Index 0 is C, and a fifth up (7 semitones) moves one step round the wheel: C is 8B, G is 9B, and
// A, three fifths up, is 11B. A minor shares the number 8 with its relative major C.
TEST(MusicalKeys, CamelotWheel) {
  EXPECT_EQ(musical_key_from_index(0, false).camelot, "8B");
  EXPECT_EQ(musical_key_from_index(7, false).camelot, "9B");
  EXPECT_EQ(musical_key_from_index(9, false).camelot, "11B");
  EXPECT_EQ(musical_key_from_index(9, true).camelot, "8A");
  EXPECT_EQ(musical_key_from_index(0, true).camelot, "5A");
  EXPECT_EQ(musical_key_from_index(10, true).name, "A#m");
  // Every code names exactly one key, and parsing it gives that key back.
  for (int p = 0; p < 12; ++p)
    for (bool minor : {false, true}) {
      const auto k = musical_key_from_index(p, minor);
      EXPECT_EQ(parse_musical_key(k.camelot), k);
      EXPECT_EQ(parse_musical_key(k.name), k);
    }
}

TEST(MusicalKeys, ProfileCorrelation) {
  EXPECT_NEAR(profile_correlation(kMajorProfile, kMajorProfile, 0), 1.0, 1e-12);
  std::array<double, 12> rotated{};
  // Moves the profile's first weight to index 7, as a piece in G minor would show it; correlating
  // with shift 7 has to undo exactly that.
  for (int i = 0; i < 12; ++i) rotated[size_t((i + 7) % 12)] = kMinorProfile[size_t(i)];
  EXPECT_NEAR(profile_correlation(rotated, kMinorProfile, 7), 1.0, 1e-12);
  // Twelve equal values have no variance, so the correlation would divide zero by zero; the answer
  // must be 0 and not NaN.
  EXPECT_EQ(profile_correlation(std::array<double, 12>{}, kMajorProfile, 3), 0.0);
}

TEST(MusicalKeys, DecimationByRate) {
  // 44,100 / 6 = 7,350 Hz. Rates already near or below that, such as 8,000 and 6,000, are left
  // undivided.
  EXPECT_EQ(KeyCollector(44100, 2).decimation(), 6u);
  EXPECT_DOUBLE_EQ(KeyCollector(44100, 2).decimated_rate(), 7350.0);
  EXPECT_EQ(KeyCollector(48000, 2).decimation(), 6u);
  EXPECT_EQ(KeyCollector(8000, 1).decimation(), 1u);
  EXPECT_DOUBLE_EQ(KeyCollector(6000, 1).decimated_rate(), 6000.0);
  // 3,000 Hz never gets a key, however long the stream.
  KeyCollector low(3000, 1);
  // Thirty seconds of signal, so the missing key comes from the low rate and not from a short
  // stream.
  for (int i = 0; i < 3000 * 30; ++i) low.push(float(0.5 * std::sin(i * 0.3)));
  EXPECT_FALSE(std::move(low).estimate().has_value());
}

struct ChordKey {
  const char* name;
  // One inner list per chord, holding MIDI note numbers; 60 is middle C.
  std::vector<std::vector<int>> chords;
  const char* key;
  const char* camelot;
};
void PrintTo(const ChordKey& c, std::ostream* os) { *os << c.name; }

class ChordFixtures : public testing::TestWithParam<ChordKey> {};

TEST_P(ChordFixtures, EstimateTheKey) {
  test::TempDir dir;
  const std::string wav = dir / "chords.wav";
  // Four chords of one second, repeated five times, give 20 s without the noise bursts, which
  // would blur the pitches.
  test::write_wav(wav, test::chord_music(GetParam().chords, 1.0, 5, 44100, 2, false, 0.4f), 2, 44100);
  auto r = analyze_audio_file(wav);
  ASSERT_FALSE(!r.ok()) << r.error_text();
  const auto& a = *r;
  ASSERT_TRUE(a.musicalKey.has_value());
  EXPECT_EQ(*a.musicalKey, GetParam().key);
  EXPECT_EQ(a.camelotKey, GetParam().camelot);
  EXPECT_TRUE(a.keyEstimated);
  ASSERT_TRUE(a.keyConfidence.has_value());
  std::printf("[ key ] %s: %s / %s, confidence %.3f\n", GetParam().name, a.musicalKey->c_str(), a.camelotKey->c_str(),
              double(*a.keyConfidence));
  EXPECT_GE(*a.keyConfidence, 0.35f);
  EXPECT_LE(*a.keyConfidence, 0.95f);
  // The confidence is expected in steps of 0.001: 0.712 passes, 0.7123 would not. The float
  // comparison allows for the rounding of the multiplication.
  EXPECT_FLOAT_EQ(*a.keyConfidence * 1000, std::round(*a.keyConfidence * 1000));
}

// Both progressions use the same seven notes, C to B without sharps, so the estimate has to tell
// the relative keys apart by how strongly each note sounds.
INSTANTIATE_TEST_SUITE_P(
    Keys, ChordFixtures,
    testing::Values(ChordKey{"CMajor", {{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {60, 64, 67}}, "C", "8B"},
                    ChordKey{"AMinor", {{57, 60, 64}, {62, 65, 69}, {64, 68, 71}, {57, 60, 64}}, "Am", "8A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MusicalKeys, NoiseAndShortFilesGetNoKey) {
  test::TempDir dir;
  // The fixed seed makes the noise the same on every run. At 12 s it is long enough for an
  // estimate, so the refusal is down to its lack of tonality.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> noise(44100 * 2 * 12);
  for (float& x : noise) x = u(gen);
  test::write_wav(dir / "noise.wav", noise, 2, 44100);
  auto r = analyze_audio_file(dir / "noise.wav");
  ASSERT_FALSE(!r.ok());
  EXPECT_FALSE(r->musicalKey.has_value());
  EXPECT_FALSE(r->keyEstimated);
  EXPECT_FALSE(r->keyConfidence.has_value());

  // Under 8 frames of 4,096 decimated samples (about 4.5 s at 7,350 Hz).
  test::write_wav(dir / "short.wav", test::chord_music({{60, 64, 67}, {65, 69, 72}}, 1.0, 2, 44100, 2, false), 2,
                  44100);
  // Two one-second chords played twice last 4 s, which leaves 29,400 decimated samples, short of
  // the 32,768 in 8 frames.
  auto s = analyze_audio_file(dir / "short.wav");
  ASSERT_FALSE(!s.ok());
  EXPECT_FALSE(s->musicalKey.has_value());
}

TEST(MusicalKeys, TagKeyWinsWithoutConfidence) {
  test::TempDir dir;
  test::write_wav(dir / "c.wav", test::chord_music({{60, 64, 67}, {65, 69, 72}, {67, 71, 74}}, 1.0, 4, 44100, 2, false),
                  2, 44100);
  // The tag names a key far from the C, F and G chords in the audio, so D#m in the answer can only
  // come from the tag.
  test::tool(
      {"ffmpeg", "-v", "error", "-i", dir / "c.wav", "-c:a", "flac", "-metadata", "INITIALKEY=Ebm", dir / "c.flac"});
  auto r = analyze_audio_file(dir / "c.flac");
  ASSERT_FALSE(!r.ok());
  const auto& a = *r;
  EXPECT_EQ(a.musicalKey, "D#m");
  EXPECT_EQ(a.camelotKey, "2A");
  EXPECT_FALSE(a.keyEstimated);
  EXPECT_FALSE(a.keyConfidence.has_value());
}

}  // namespace
}  // namespace vz::media
