// Playout status, device entries and per-file gains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "read_helpers.h"
#include "records/playout_records.h"

namespace vz {
namespace {

using test::read_error;

// Pins the exact JSON written for playout status and device entries, and how per-file gains are
// read from their object and array forms. Written text is compared whole or by fragment, so key
// order, number format and escaping all count. Refusals go through helpers that turn the reader's
// exception into its message, or into an empty string when the input reads, so one table can hold
// accepted and refused inputs alike.
TEST(AudioStatusForm, FreshEngineSnapshotIsWrittenWithEveryKeyInOrder) {
  // Whole floats keep their fraction (1.0, 0.0) while integers print plainly, and unset optional
  // fields are written as null rather than left out.
  EXPECT_EQ(serialize_audio_status(AudioStatus{}),
            R"({"state":"stopped","currentPath":null,"positionMs":0,"durationMs":0,"volume":1.0,)"
            R"("musicDuckingGain":1.0,"masterLeftLevel":0.0,"masterRightLevel":0.0,"masterClipping":false,)"
            R"("masterBusReady":false,"masterSampleRateHz":44100,"masterChannels":2,"recording":false,)"
            R"("recordingPath":null,"recordingDurationMs":0,"recordingDroppedChunks":0,"outputDevice":null,)"
            R"("transitioning":false,"incomingPath":null,"transitionProgress":0.0,"overlaying":false,)"
            R"("overlayPath":null,"activeOverlayIds":[],"stoppingOverlayIds":[],"previewing":false,"error":null})");
}

TEST(AudioStatusForm, LevelsThatAreNotFiniteAreNullAndTextsAreEscaped) {
  AudioStatus s;
  s.state = "playing";
  s.currentPath = "C:\\Music\\\"Live\"\n.mp3";
  s.masterLeftLevel = std::numeric_limits<float>::quiet_NaN();
  s.masterRightLevel = std::numeric_limits<float>::infinity();
  // 0.1f is slightly more than 0.1; printed after widening to double it would be
  // 0.10000000149011612. The fragment checked below ends with a comma, so only the short form
  // matches.
  s.volume = 0.1f;
  // The largest unsigned 64-bit value; a detour through double would round it to
  // 18446744073709551616.
  s.positionMs = 18446744073709551615ull;
  s.activeOverlayIds = {"cart-1", "cart-1"};
  const std::string json = serialize_audio_status(s);
  // In the raw literal the backslashes are those of the JSON text: each backslash and quote gains
  // one, and the newline becomes the two characters \n.
  EXPECT_NE(json.find(R"("currentPath":"C:\\Music\\\"Live\"\n.mp3")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("positionMs":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(json.find(R"("volume":0.1,)"), std::string::npos);
  EXPECT_NE(json.find(R"("masterLeftLevel":null,"masterRightLevel":null,)"), std::string::npos);
  EXPECT_NE(json.find(R"("activeOverlayIds":["cart-1","cart-1"])"), std::string::npos);
}

TEST(AudioStatusForm, RoundTripsThroughItsDeclaration) {
  AudioStatus s;
  s.state = "paused";
  s.currentPath = "a.mp3";
  s.recording = true;
  s.recordingPath = "rec.wav";
  s.transitionProgress = 0.25f;
  s.stoppingOverlayIds = {"playlist-overlay"};
  s.error = "Фоновая запись мастер-шины аварийно завершилась";
  // Optional fields left unset take part too: the null written for them has to read back without a
  // refusal.
  EXPECT_EQ(test::round_trip(s), s);
}

TEST(AudioDeviceForm, EntriesAndListsAreWrittenInOrder) {
  EXPECT_EQ(serialize_audio_device({"Speakers", "Speakers", true}),
            R"({"id":"Speakers","name":"Speakers","isDefault":true})");
  EXPECT_EQ(serialize_audio_devices({}), "[]");
  EXPECT_EQ(serialize_audio_devices({{"A", "A", false}, {"Б", "Б", true}}),
            R"([{"id":"A","name":"A","isDefault":false},{"id":"Б","name":"Б","isDefault":true}])");
  AudioDevice d{"Микрофон", "Микрофон", false};
  EXPECT_EQ(test::round_trip(d), d);
}

struct FileGainCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  const char* json;
  const char* error;  // "" when it reads
  // Compared only for rows whose error is empty; refused rows leave it as {}.
  FileGain expect;
};
// ctest shows the case's name.
void PrintTo(const FileGainCase& c, std::ostream* os) { *os << c.name; }

class FileGainForms : public testing::TestWithParam<FileGainCase> {};

TEST_P(FileGainForms, ReadsOrRefuses) {
  const auto& c = GetParam();
  EXPECT_EQ(read_error<FileGain>(c.json), c.error);
  // Looks at the first character, since comparing the pointer with "" would compare addresses.
  if (*c.error == '\0') {
    EXPECT_EQ(test::read_text<FileGain>(c.json), c.expect);
  }
}

// In the object form fileSize and modifiedMs may be absent or null, and unknown keys are skipped.
// The array form has no names to go by, so it needs all four elements, with null for none:
// ["a",2,null] is refused at length 3 although only an optional value is lacking.
INSTANTIATE_TEST_SUITE_P(
    Table, FileGainForms,
    testing::Values(
        FileGainCase{"ObjectWithPathAndIntegerGain", R"({"path":"a.mp3","gain":2})", "", {"a.mp3", 2.0f, {}, {}}},
        FileGainCase{
            "ExtraKeyOfAnyValueIsSkipped", R"({"path":"a.mp3","gain":2,"x":[{}]})", "", {"a.mp3", 2.0f, {}, {}}},
        FileGainCase{
            "NullsReadAsNone", R"({"path":"a","gain":1,"fileSize":null,"modifiedMs":null})", "", {"a", 1.0f, {}, {}}},
        FileGainCase{"AllFour",
                     R"({"path":"a","gain":0.5,"fileSize":18446744073709551615,"modifiedMs":0})",
                     "",
                     {"a", 0.5f, 18446744073709551615ull, 0ull}},
        FileGainCase{"ArrayOfFour", R"(["a",2,null,null])", "", {"a", 2.0f, {}, {}}},
        FileGainCase{"ArrayWithDetails", R"(["a",2,10,20])", "", {"a", 2.0f, 10ull, 20ull}},
        FileGainCase{
            "ArrayOfThree", R"(["a",2,null])", "invalid length 3, expected struct FileGain with 4 elements", {}},
        FileGainCase{"ArrayOfFive", R"(["a",2,null,null,5])", "invalid length 5, expected fewer elements in array", {}},
        FileGainCase{"FractionalFileSize",
                     R"({"path":"a","gain":1,"fileSize":1.5})",
                     "invalid type: floating point `1.5`, expected u64",
                     {}},
        FileGainCase{"NegativeFileSize",
                     R"({"path":"a","gain":1,"fileSize":-1})",
                     "invalid value: integer `-1`, expected u64",
                     {}},
        FileGainCase{"NullGain", R"({"path":"a","gain":null})", "invalid type: null, expected f32", {}},
        FileGainCase{"NumberPath", R"({"path":5,"gain":1})", "invalid type: integer `5`, expected a string", {}},
        FileGainCase{"NoPathNoGain", R"({})", "missing field `path`", {}},
        FileGainCase{"NoGain", R"({"path":"a"})", "missing field `gain`", {}},
        FileGainCase{"String", R"("a.mp3")", "invalid type: string \"a.mp3\", expected struct FileGain", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileGainList, ReadsEachElementByItsFormAndStopsAtTheFirstRefusal) {
  auto list = file_gains_from_value(Json::parse(R"([{"path":"a","gain":1},["b",0.5,1,2]])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (FileGain{"b", 0.5f, 1ull, 2ull}));
  EXPECT_TRUE(file_gains_from_value(Json::array()).empty());
  // The last input opens with a good element, yet the call must still throw: no partial list comes
  // back.
  for (const char* bad : {R"(["a.mp3"])", R"([1])", R"([{"path":"a","gain":1},null])"}) {
    try {
      file_gains_from_value(Json::parse(bad));
      ADD_FAILURE() << bad;
    } catch (const JsonReadError& e) {
      // The start of the message varies with the kind of value found, so only the common part is
      // sought.
      EXPECT_NE(std::string(e.what()).find("expected struct FileGain"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(file_gains_from_value(Json::parse(R"({"path":"a","gain":1})")), JsonReadError);
}

// A longer array is judged only after its declared elements have been read.
TEST(FileGainList, LongArrayReadsItsDeclaredElementsFirst) {
  auto error = [](const char* json) { return test::refusal([&] { file_gains_from_value(Json::parse(json)); }); };
  EXPECT_EQ(error(R"([[1,2,null,null,5]])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error(R"([["a",2,null,null,5]])"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(error(R"([["a",2,null]])"), "invalid length 3, expected struct FileGain with 4 elements");
  // Takes one record's array directly, without the list around it.
  EXPECT_EQ(file_gain_from_array(Json::parse(R"(["a",2,3,4])")), (FileGain{"a", 2.0f, 3ull, 4ull}));
}

}  // namespace
}  // namespace vz
