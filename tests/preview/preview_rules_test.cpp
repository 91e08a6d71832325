// Checks and arithmetic of the three previewers that need no device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/clip_envelope.h"
#include "audio/crossfade_preview.h"
#include "audio/prelisten.h"
#include "audio/transition_preview.h"

namespace vz {
namespace {

// Builds a clip from its times first, with the path last so that most cases can omit it. The
// default path does not exist, so a clip that passes the checks still stops at opening the file
// and needs no device.
PreviewClip clip(int64_t start, uint64_t in, uint64_t out, uint64_t fade_in = 0, uint64_t fade_out = 0,
                 float gain = 1.0f, std::string path = "/nonexistent/a.wav") {
  return PreviewClip{std::move(path), start, in, out, fade_in, fade_out, gain};
}

// All of these clips name missing files or none. An engine that opened files before finishing its
// checks would answer with a file error instead of the texts below.
TEST(TransitionPreviewChecks, RefusalsComeBeforeAnythingIsOpened) {
  const std::string count = "Для предпрослушивания нужны от одного до трёх треков.";
  const std::string window = "Некорректный диапазон предпрослушивания (не более 2 минут).";
  const std::string bounds = "Некорректные границы или уровень трека предпрослушивания.";
  const std::string fades = "Плавность перехода превышает длительность трека.";
  const std::string silent = "В выбранной точке нет звука этих треков.";
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  // Most rows sit one step past a limit: -10'000 to 110'001 is 120'001 ms, and 72 hours are
  // 259'200'000 ms. With the largest int64 as the end, subtracting a negative start would
  // overflow, so the ends must be checked before their difference. In the last row the clips cover
  // 0 to 1000 and 5000 to 6000; the window from 1000 to 5000 touches both and hears neither,
  // because a range excludes its end.
  struct Case {
    const char* name;
    std::vector<PreviewClip> clips;
    int64_t start, end;
    std::string text;
  } cases[] = {
      {"no clips", {}, 0, 1000, count},
      {"four clips", {clip(0, 0, 10), clip(0, 0, 10), clip(0, 0, 10), clip(0, 0, 10)}, 0, 1000, count},
      {"window 120001 ms", {clip(0, 0, 1000)}, -10'000, 110'001, window},
      {"empty window", {clip(0, 0, 1000)}, 5, 5, window},
      {"start beyond 72 h", {clip(0, 0, 1000)}, 259'200'001, 259'200'100, window},
      {"end beyond 72 h", {clip(0, 0, 1000)}, 259'200'000 - 10, 259'200'001, window},
      {"huge end does not overflow", {clip(0, 0, 1000)}, -259'200'000, std::numeric_limits<int64_t>::max(), window},
      {"empty path", {clip(0, 0, 1000, 0, 0, 1.0f, "")}, 0, 1000, bounds},
      {"cue out equals cue in", {clip(0, 500, 500)}, 0, 1000, bounds},
      {"cue out beyond 72 h", {clip(0, 0, 259'200'001)}, 0, 1000, bounds},
      {"gain above one", {clip(0, 0, 1000, 0, 0, 1.0001f)}, 0, 1000, bounds},
      {"gain NaN", {clip(0, 0, 1000, 0, 0, nan)}, 0, 1000, bounds},
      {"clip start beyond 72 h", {clip(259'200'001, 0, 1000)}, 0, 1000, bounds},
      {"fade in longer than clip", {clip(0, 0, 1000, 1001, 0)}, 0, 1000, fades},
      {"fade out longer than clip", {clip(0, 0, 1000, 0, 1001)}, 0, 1000, fades},
      {"window between clips", {clip(0, 0, 1000), clip(5000, 0, 1000)}, 1000, 5000, silent},
  };
  for (const auto& c : cases) {
    // A new engine for each row, so that no result depends on the row before.
    TransitionPreviewEngine tp;
    auto r = start_transition_preview(tp, c.clips, c.start, c.end, std::nullopt, 1.0f);
    // A row that is accepted ends the test here, since there is no error text to compare.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error_text(), c.text) << c.name;
  }
}

TEST(TransitionPreviewChecks, PassingChecksReachTheFiles) {
  // Fades equal to the clip length, gain 0 and the widest window pass; the missing file is what stops it.
  TransitionPreviewEngine tp;
  // Everything lies exactly on its limit: the start is at minus 72 hours, the window is 120'000 ms
  // wide, and both fades last the clip's whole 200'000 ms.
  auto r = start_transition_preview(tp, {clip(-259'200'000, 0, 200'000, 200'000, 200'000, 0.0f)}, -259'200'000,
                                    -259'080'000, std::nullopt, 1.0f);
  ASSERT_FALSE(r.ok());
  // Only the beginning is compared, since the rest of the message depends on the file and the
  // system; rfind with position 0 is a starts-with test.
  EXPECT_EQ(r.error_text().rfind("Не удалось открыть файл перехода: ", 0), 0u) << r.error_text();
}

TEST(ClipEnvelope, LinearFadesAnchoredToTheClip) {
  // The clip runs from 0 to 10'000 with a 1'000 fade in and a 2'000 fade out. At 9'000 there are
  // 1'000 left of 2'000, hence 0.5. At 12'000, past the end, the level stays at 0 and does not go
  // negative.
  ClipEnvelopeParams p{0, 10'000, 1'000, 2'000, 1.0f};
  struct Case {
    double at;
    float want;
  } cases[] = {{0, 0.0f}, {500, 0.5f}, {1000, 1.0f}, {5000, 1.0f}, {9000, 0.5f}, {10'000, 0.0f}, {12'000, 0.0f}};
  for (auto c : cases) EXPECT_NEAR(clip_envelope_at(c.at, p), c.want, 1e-6) << c.at;
  // At 250 the fade in gives 0.25 and the fade out 0.75, so the result is 0.25; multiplying the
  // two would give 0.1875.
  ClipEnvelopeParams overlapping{0, 1'000, 1'000, 1'000, 1.0f};  // the fades meet: the smaller wins
  EXPECT_NEAR(clip_envelope_at(500, overlapping), 0.5f, 1e-6);
  EXPECT_NEAR(clip_envelope_at(250, overlapping), 0.25f, 1e-6);
  // Fades of zero length mean full level from the first moment. Position 0 is the delicate one, as
  // a ramp computed there would divide zero by zero.
  ClipEnvelopeParams none{0, 1'000, 0, 0, 1.0f};
  EXPECT_EQ(clip_envelope_at(0, none), 1.0f);
  EXPECT_EQ(clip_envelope_at(999.9, none), 1.0f);
}

TEST(CrossfadePlan, LengthsAreLimitedNotRefused) {
  // A request lists the two paths, the overlap, the fade out, the fade in, then the outgoing cue
  // in and cue out; d_out and d_in are the track durations. With cues 1'000 and 6'000 the outgoing
  // track offers 5'000, so the overlap drops from 8'000 to 5'000, the fade out from 9'000 to
  // 5'000, and nothing is left for a pre-roll. A cue in past the duration leaves a range of 0,
  // which an unsigned subtraction would turn into a huge number.
  struct Case {
    const char* name;
    CrossfadeRequest r;
    uint64_t d_out, d_in;
    uint64_t overlap, pre, post, total, fade_out, fade_in;
  } cases[] = {
      {"long tracks, overlap capped",
       {"a", "b", 45'000, 3'000, 3'000},
       300'000,
       300'000,
       30'000,
       2'000,
       2'000,
       34'000,
       3'000,
       3'000},
      {"overlap 50000", {"a", "b", 50'000, 0, 0}, 300'000, 300'000, 30'000, 2'000, 2'000, 34'000, 0, 0},
      {"no overlap", {"a", "b", 0, 1'000, 1'000}, 300'000, 300'000, 0, 2'000, 2'000, 4'000, 0, 0},
      {"outgoing cue range shorter than overlap",
       {"a", "b", 8'000, 9'000, 0, 1'000, 6'000},
       300'000,
       300'000,
       5'000,
       0,
       2'000,
       7'000,
       5'000,
       0},
      {"unknown duration without cue out", {"a", "b", 5'000, 0, 0}, 0, 300'000, 0, 0, 2'000, 2'000, 0, 0},
      {"cue in beyond duration", {"a", "b", 5'000, 0, 0, 400'000}, 300'000, 300'000, 0, 0, 2'000, 2'000, 0, 0},
  };
  for (const auto& c : cases) {
    auto p = plan_crossfade(c.r, c.d_out, c.d_in);
    EXPECT_EQ(p.overlap, c.overlap) << c.name;
    EXPECT_EQ(p.pre_roll, c.pre) << c.name;
    EXPECT_EQ(p.post_roll, c.post) << c.name;
    // The total is the sum of pre-roll, overlap and post-roll: 2'000 + 30'000 + 2'000 = 34'000 in
    // the first row.
    EXPECT_EQ(p.total, c.total) << c.name;
    EXPECT_EQ(p.fade_out, c.fade_out) << c.name;
    EXPECT_EQ(p.fade_in, c.fade_in) << c.name;
  }
}

TEST(CrossfadePlan, GainsOverTime) {
  CrossfadeRequest r{"a", "b", 10'000, 4'000, 2'000};
  auto p = plan_crossfade(r, 300'000, 300'000);  // P 2000, O 10000, F_out 4000, F_in 2000
  // The overlap runs from 2'000 to 12'000. The incoming track rises from its start, so it is at
  // 0.5 at 3'000 and full at 4'000. The fade out is anchored to the end and begins at 12'000 -
  // 4'000 = 8'000, so it is at 0.5 at 10'000.
  struct Case {
    uint64_t t;
    float out, in;
  } cases[] = {{0, 1.0f, 0.0f},     {1'999, 1.0f, 0.0f},  {2'000, 1.0f, 0.0f},  {3'000, 1.0f, 0.5f},
               {8'000, 1.0f, 1.0f}, {10'000, 0.5f, 1.0f}, {12'000, 0.0f, 1.0f}, {14'000, 0.0f, 1.0f}};
  for (auto c : cases) {
    // The gains start at -1, a level no plan yields, so a gain that was not written is noticed.
    float g_out = -1, g_in = -1;
    crossfade_gains(p, c.t, g_out, g_in);
    EXPECT_NEAR(g_out, c.out, 1e-6) << c.t;
    EXPECT_NEAR(g_in, c.in, 1e-6) << c.t;
  }
  // With no overlap and no fades the plan is a hard cut, and the moment checked is the cut itself.
  auto hard = plan_crossfade(CrossfadeRequest{"a", "b", 0, 0, 0}, 300'000, 300'000);
  float g_out = -1, g_in = -1;
  crossfade_gains(hard, hard.pre_roll, g_out, g_in);  // no overlap: muted at once, incoming at full level
  EXPECT_EQ(g_out, 0.0f);
  EXPECT_EQ(g_in, 1.0f);
}

TEST(Prelisten, IdleCommandsChangeNothing) {
  PrelistenEngine pfl;
  EXPECT_EQ(to_json(prelisten_status(pfl)),
            R"({"playing":false,"finished":true,"positionMs":0,"durationMs":0,"path":null})");
  // Pausing an idle engine succeeds and reports the same idle status.
  EXPECT_EQ(to_json(pause_prelisten(pfl, true)), to_json(prelisten_status(pfl)));
  set_prelisten_volume(pfl, 0.5f);
  // Unlike pause and volume, a seek needs a track and is refused when nothing was started.
  auto seek = seek_prelisten(pfl, 100);
  ASSERT_FALSE(seek.ok());
  EXPECT_EQ(seek.error_text(), "Предпрослушивание не запущено");
  // A start that fails to open its file must leave the engine idle, which the null path at the end
  // confirms.
  auto missing = start_prelisten(pfl, "/nonexistent/track.mp3", std::nullopt, 1.0f, 0, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text().rfind("Файл предпрослушивания: ", 0), 0u) << missing.error_text();
  EXPECT_FALSE(prelisten_status(pfl).path.has_value());
}

TEST(PreviewVolume, Rule) {
  // Values outside 0 to 1 are clamped, but what is not finite becomes silence: infinity gives 0,
  // not 1. NaN needs a case of its own because every ordering comparison with it is false.
  EXPECT_EQ(preview_volume_rule(1.7f), 1.0f);
  EXPECT_EQ(preview_volume_rule(-0.5f), 0.0f);
  EXPECT_EQ(preview_volume_rule(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(preview_volume_rule(std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(preview_volume_rule(0.25f), 0.25f);
}

}  // namespace
}  // namespace vz
