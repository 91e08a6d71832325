// Microphone, pre-listen, preview, window, media and update result records.
#include <gtest/gtest.h>

#include <limits>

#include "read_helpers.h"
#include "records/media_records.h"
#include "records/microphone_records.h"
#include "records/preview_records.h"
#include "records/update_records.h"
#include "records/window_records.h"

namespace vz {
namespace {

using test::read_error;
using test::read_text;
using test::round_trip;

// One refused input with the exact message expected for it. The whole message is compared, so a
// change of wording in the reader breaks these tables.
struct Case {
  const char* json;
  const char* error;
};

// `{}` gives a record with its default member values, so this pins the defaults as well as the
// format: volume starts at 1.0 and a pre-listen that never played counts as finished. Empty
// optionals are written as null, not left out.
TEST(StatusForms, FreshSnapshotsAreWrittenExactly) {
  EXPECT_EQ(serialize_microphone_status({}),
            R"({"active":false,"inputDevice":null,"leftLevel":0.0,"rightLevel":0.0,"error":null,"volume":1.0,)"
            R"("routedToMaster":false,"droppedFrames":0,"sampleRateHz":0,"channels":0})");
  EXPECT_EQ(serialize_microphone_test_status({}),
            R"({"active":false,"voiceActive":false,"leftLevel":0.0,"rightLevel":0.0,"inputDevice":null,)"
            R"("outputDevice":null,"musicPath":null,"error":null,"routedToMaster":false})");
  EXPECT_EQ(serialize_prelisten_status({}),
            R"({"playing":false,"finished":true,"positionMs":0,"durationMs":0,"path":null})");
}

TEST(StatusForms, FilledSnapshotsKeepOrderAndNullRules) {
  MicrophoneStatus m;
  m.active = true;
  m.inputDevice = "Микрофон";
  // Must come out as 0.39. Widened to double first, the float would print a long tail of digits
  // instead.
  m.leftLevel = 0.39f;
  // JSON has no infinity, so the writer has to put null here for the text to stay valid.
  m.rightLevel = std::numeric_limits<float>::infinity();
  m.error = "Ошибка микрофона: x";
  m.routedToMaster = true;
  m.droppedFrames = 4294967295u;
  m.sampleRateHz = 192000;
  m.channels = 32;
  EXPECT_EQ(serialize_microphone_status(m),
            R"({"active":true,"inputDevice":"Микрофон","leftLevel":0.39,"rightLevel":null,)"
            R"("error":"Ошибка микрофона: x","volume":1.0,"routedToMaster":true,"droppedFrames":4294967295,)"
            R"("sampleRateHz":192000,"channels":32})");
  // Made finite before the round trip: infinity was written as null, and null cannot read back as
  // the same number.
  m.rightLevel = 0.5f;
  EXPECT_EQ(round_trip(m), m);
  PrelistenStatus p{false, true, 180000, 180000, "b.flac"};
  EXPECT_EQ(serialize_prelisten_status(p),
            R"({"playing":false,"finished":true,"positionMs":180000,"durationMs":180000,"path":"b.flac"})");
  EXPECT_EQ(round_trip(p), p);
  MicrophoneTestStatus t;
  // The fields not set here stay empty or zero, so the round trip mixes filled and null optionals
  // in one record.
  t.active = t.voiceActive = true;
  t.outputDevice = "Headphones";
  t.musicPath = "m.mp3";
  EXPECT_EQ(round_trip(t), t);
}

// The same clip is given in both forms and must give equal records. The start may be negative, and
// the whole number 1 is accepted for the float gain.
TEST(PreviewClipForm, ReadsObjectAndArrayFormsAlike) {
  const PreviewClip want{"a.mp3", -5000, 100, 9000, 300, 400, 1.0f};
  EXPECT_EQ(
      preview_clip_from_object(Json::parse(
          R"({"path":"a.mp3","startMs":-5000,"cueInMs":100,"cueOutMs":9000,"fadeInMs":300,"fadeOutMs":400,"gain":1})")),
      want);
  EXPECT_EQ(preview_clip_from_array(Json::parse(R"(["a.mp3",-5000,100,9000,300,400,1])")), want);
  // One list may mix the two forms. The second clip has its keys in another order, which must not
  // matter for an object, while the first depends on position alone.
  auto list = preview_clips_from_value(Json::parse(
      R"([["b",0,0,1,0,0,0.5],{"gain":2,"path":"c","startMs":1,"cueInMs":1,"cueOutMs":2,"fadeInMs":0,"fadeOutMs":0}])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "b");
  EXPECT_EQ(list[1].path, "c");
  EXPECT_TRUE(preview_clips_from_value(Json::array()).empty());
  EXPECT_EQ(round_trip(want), want);
}

// Covers the ways a clip can fail: absent key, number out of range, wrong type, wrong length and
// wrong outer type. Fields are looked for in declaration order, so an empty object is reported by
// its first field, `path`.
TEST(PreviewClipForm, RefusesBadClips) {
  for (
      const Case& c : {
          // 9223372036854775808 is one above the signed 64-bit maximum, and -1 is below the
          // unsigned range. 1.0 is refused for a whole-number field although it has no fraction. A
          // short array names the record and its length of 7, while a long one only asks for fewer
          // elements.
          Case{R"({})", "missing field `path`"},
          Case{R"({"path":"a","startMs":0,"cueInMs":0,"cueOutMs":0,"fadeInMs":0,"fadeOutMs":0})",
               "missing field `gain`"},
          Case{R"({"path":"a","startMs":0,"cueInMs":-1,"cueOutMs":0,"fadeInMs":0,"fadeOutMs":0,"gain":1})",
               "invalid value: integer `-1`, expected u64"},
          Case{
              R"({"path":"a","startMs":9223372036854775808,"cueInMs":0,"cueOutMs":0,"fadeInMs":0,"fadeOutMs":0,"gain":1})",
              "invalid value: integer `9223372036854775808`, expected i64"},
          Case{R"({"path":"a","startMs":0,"cueInMs":0,"cueOutMs":1.0,"fadeInMs":0,"fadeOutMs":0,"gain":1})",
               "invalid type: floating point `1.0`, expected u64"},
          Case{R"(["a",0,0,0,0,0])", "invalid length 6, expected struct PreviewClip with 7 elements"},
          Case{R"(["a",0,0,0,0,0,1,1])", "invalid length 8, expected fewer elements in array"},
          Case{R"("a")", "invalid type: string \"a\", expected struct PreviewClip"},
      })
    EXPECT_EQ(read_error<PreviewClip>(c.json), c.error) << c.json;
  // A single clip is not taken as a list of one, so the outer value must be an array.
  EXPECT_THROW(preview_clips_from_value(Json::parse(R"({"path":"a"})")), JsonReadError);
  // The first clip is good, yet the bad second one fails the whole call: no partial list is
  // returned.
  EXPECT_THROW(preview_clips_from_value(Json::parse(R"([["a",0,0,0,0,0,1],5])")), JsonReadError);
}

// Object and array forms are read to the same record, then each kind of bad input is matched with
// its message.
TEST(TestSettingsForm, ReadsAndRefuses) {
  const TestSettings want{1.5f, 0.5f, true, 25.5f, 300, 700};
  EXPECT_EQ(
      test_settings_from_object(Json::parse(
          R"({"gain":1.5,"monitorVolume":0.5,"voiceActive":true,"musicPercent":25.5,"attackMs":300,"releaseMs":700})")),
      want);
  EXPECT_EQ(test_settings_from_array(Json::parse(R"([1.5,0.5,true,25.5,300,700])")), want);
  EXPECT_EQ(read_text<TestSettings>(R"([5,0.5,true,25,300,700])").gain, 5.0f);  // range is the test's to check
  // Booleans are not converted from 1 or null. Keys are case-sensitive: `musicpercent` is passed
  // over as unknown, so the error names the missing `musicPercent`. As with clips, 300.0 does not
  // pass for a whole number.
  for (const Case& c : {
           Case{R"({"gain":1,"monitorVolume":1,"voiceActive":true,"musicPercent":1,"attackMs":300.0,"releaseMs":1})",
                "invalid type: floating point `300.0`, expected u64"},
           Case{R"({"gain":1,"monitorVolume":1,"voiceActive":1,"musicPercent":1,"attackMs":3,"releaseMs":1})",
                "invalid type: integer `1`, expected a boolean"},
           Case{R"({"gain":1,"monitorVolume":1,"voiceActive":null,"musicPercent":1,"attackMs":3,"releaseMs":1})",
                "invalid type: null, expected a boolean"},
           Case{R"({"gain":1,"monitorVolume":1,"voiceActive":true,"musicpercent":1,"attackMs":3,"releaseMs":1})",
                "missing field `musicPercent`"},
           Case{R"([1,1,true,1,3])", "invalid length 5, expected struct TestSettings with 6 elements"},
           Case{R"([1,1,true,1,3,4,5])", "invalid length 7, expected fewer elements in array"},
           Case{R"(null)", "invalid type: null, expected struct TestSettings"},
       })
    EXPECT_EQ(read_error<TestSettings>(c.json), c.error) << c.json;
  EXPECT_EQ(round_trip(want), want);
}

TEST(WindowBoundsForm, ReadsBothFormsAndNamesTheRecordInLengthErrors) {
  const MixerWindowBounds want{10.0, -20.0, 800.5, 600.0};
  // The unknown key `scale` is ignored whatever its type, and whole numbers are accepted for the
  // floating-point fields.
  EXPECT_EQ(read_text<MixerWindowBounds>(R"({"x":10,"y":-20,"width":800.5,"height":600,"scale":"2"})"), want);
  EXPECT_EQ(read_text<MixerWindowBounds>(R"([10,-20,800.5,600])"), want);
  EXPECT_EQ(round_trip(want), want);
  // Array elements are read in order and the length is judged only when they run out. [1,2,"3"] is
  // both too short and of a wrong type; the third element is reached first, so the type error
  // wins, while [1,2,3] gets the length error.
  for (const Case& c : {
           Case{R"({"x":1,"y":2,"width":3})", "missing field `height`"},
           Case{R"({})", "missing field `x`"},
           Case{R"({"x":"10","y":2,"width":3,"height":4})", "invalid type: string \"10\", expected f64"},
           Case{R"([1,2,3])", "invalid length 3, expected struct MixerWindowBounds with 4 elements"},
           Case{R"([1,2,"3"])", "invalid type: string \"3\", expected f64"},
           Case{R"([1,2,3,4,5])", "invalid length 5, expected fewer elements in array"},
           Case{R"(5)", "invalid type: integer `5`, expected struct MixerWindowBounds"},
       })
    EXPECT_EQ(read_error<MixerWindowBounds>(c.json), c.error) << c.json;
  // Same four fields as the mixer bounds, but the message must carry this record's own name, which
  // shows that the name comes from the type being read.
  EXPECT_EQ(read_error<DatabaseWindowBounds>("[]"),
            "invalid length 0, expected struct DatabaseWindowBounds with 4 elements");
}

TEST(RuntimeInfoForm, IsTheFixedObject) {
  // Takes no argument, so the text is compared as a whole; a new version number means changing
  // this line too.
  EXPECT_EQ(serialize_desktop_runtime_info(),
            R"({"productName":"Velvicast Zodudu","version":"1.0.0","platform":"windows","audioEngineConnected":true})");
}

TEST(MediaResultForms, AreWrittenWithEveryKey) {
  // An empty list is written as an empty array, not as null.
  EXPECT_EQ(serialize_commons_covers({}), "[]");
  // Page ids are signed, so the negative one must keep its sign.
  EXPECT_EQ(serialize_commons_covers({{-42, "File:A.jpg", "Me", "Own", "CC BY 4.0", "https://cc/by", "https://c/A"}}),
            R"([{"pageId":-42,"title":"File:A.jpg","author":"Me","credit":"Own","license":"CC BY 4.0",)"
            R"("licenseUrl":"https://cc/by","sourceUrl":"https://c/A"}])");
  EXPECT_EQ(serialize_directory_listing({}),
            R"({"path":null,"parent":null,"entries":[],"truncated":false,"skipped":0})");
  // Holds a folder and a file, so `directory` is seen with both values, and nested entries must
  // keep their order in the output.
  DirectoryListing l{"/music", "/", {{"a", "/music/a", true}, {"b.mp3", "/music/b.mp3", false}}, true, 2};
  EXPECT_EQ(serialize_directory_listing(l),
            R"({"path":"/music","parent":"/","entries":[{"name":"a","path":"/music/a","directory":true},)"
            R"({"name":"b.mp3","path":"/music/b.mp3","directory":false}],"truncated":true,"skipped":2})");
  EXPECT_EQ(round_trip(l), l);
  RadioPlaylistImport imp;
  // These keys do not share one style: `state_file_present` is written with underscores,
  // `durationHintMs` in camel case. The exact text below fixes both.
  imp.state_file_present = true;
  imp.encoding = "UTF-8";
  // A stop has no path, label or duration, and all three are still written as null. The track
  // after it fills the same keys.
  imp.entries.push_back({RadioEntryKind::Stop, std::nullopt, std::nullopt, std::nullopt, 3});
  imp.entries.push_back({RadioEntryKind::Track, "x.mp3", "X", 1000ull, 4});
  imp.issues.push_back({5, "???", "Файл не найден"});
  EXPECT_EQ(serialize_radio_playlist_import(imp),
            R"({"state_file_present":true,"encoding":"UTF-8","entries":[{"kind":"stop","path":null,"label":null,)"
            R"("durationHintMs":null,"line":3},{"kind":"track","path":"x.mp3","label":"X","durationHintMs":1000,)"
            R"("line":4}],"issues":[{"line":5,"value":"???","reason":"Файл не найден"}]})");
  EXPECT_EQ(round_trip(imp), imp);
  // The C++ literal holds one backslash, which JSON has to write as two.
  EXPECT_EQ(serialize_path_list({"a", "b\\c"}), R"(["a","b\\c"])");
}

TEST(UpdateStatusForm, IsWrittenWithEveryKey) {
  // With nothing downloaded the total is null, not 0, so an unknown size can be told from an empty
  // one.
  EXPECT_EQ(serialize_update_status({}),
            R"({"currentVersion":"1.0","version":null,"notes":"","knownIssues":"","installed":false,)"
            R"("ready":false,"downloaded":0,"total":null})");
  UpdateStatus s;
  s.version = "1.0.1";
  s.ready = true;
  s.downloaded = 5;
  // Equal to `downloaded`, and now a number: the optional must read back filled, while `version`
  // changes from null to text.
  s.total = 5ull;
  EXPECT_EQ(round_trip(s), s);
}

}  // namespace
}  // namespace vz
