// The analysis record's IPC forms and the waveform answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "read_helpers.h"
#include "records/analysis_records.h"

namespace vz {
namespace {

using test::read_error;
using test::read_text;

// Fills every field except album, so a round trip covers present optionals and an absent one. The
// fractions -14.25, -0.5 and 0.75 are exact in binary, which lets the tests compare records with
// plain equality. The times agree with each other: 215000 less 900 of trailing silence gives an
// audibleEndMs of 214100.
AudioAnalysis sample_analysis() {
  AudioAnalysis a;
  a.integratedLufs = -14.25;
  a.truePeakDb = -0.5;
  a.path = "D:/Музыка/трек.mp3";
  a.fileName = "трек.mp3";
  a.title = "Трек";
  a.artist = "Артист";
  a.bpm = 128;
  a.bpmEstimated = true;
  a.musicalKey = "A minor";
  a.camelotKey = "8A";
  a.keyEstimated = true;
  a.keyConfidence = 0.75f;
  a.analysisVersion = kCurrentAnalysisVersion;
  a.durationMs = 215000;
  a.sampleRateHz = 44100;
  a.channels = 2;
  a.fileSizeBytes = 8600000;
  a.fileModifiedMs = 1700000000000ull;
  a.bitrateKbps = 320;
  a.codec = "MP3";
  // Holds 0 and 255, the two ends of an element's range, in no sorted order.
  a.peaks = {0, 100, 255, 7};
  a.leadingSilenceMs = 120;
  a.trailingSilenceMs = 900;
  a.audibleStartMs = 120;
  a.audibleEndMs = 214100;
  a.suggestedFadeInMs = 0;
  a.suggestedFadeOutMs = 3000;
  a.suggestedOverlapMs = 5000;
  return a;
}

// The object form with only the seventeen required keys.
const char* kRequiredOnly =
    R"({"path":"a.wav","fileName":"a.wav","title":"a","bpmEstimated":false,"durationMs":1,"sampleRateHz":8000,)"
    R"("channels":1,"fileSizeBytes":44,"codec":"WAV","peaks":[],"leadingSilenceMs":0,"trailingSilenceMs":0,)"
    R"("audibleStartMs":0,"audibleEndMs":1,"suggestedFadeInMs":0,"suggestedFadeOutMs":0,"suggestedOverlapMs":0})";

// Parses a fresh copy on each call, so a change made for one case cannot leak into another. The
// key is replaced if present and added if not. A nullptr value is stored as a null member, which
// is a different input from an absent key.
Json required_only_with(const char* key, Json value) {
  Json j = Json::parse(kRequiredOnly);
  j[key] = std::move(value);
  return j;
}

Json required_only_without(const char* key) {
  Json j = Json::parse(kRequiredOnly);
  j.erase(key);
  return j;
}

// Gives the refusal text, or an empty string when the object is read without complaint.
std::string error_of(const Json& j) {
  return test::refusal([&] { audio_analysis_from_object(j); });
}

TEST(AudioAnalysisForm, WrittenObjectReadsBackEqual) {
  const AudioAnalysis a = sample_analysis();
  EXPECT_EQ(test::round_trip(a), a);
  // A default-built record has no value in its optionals, and the text written for it must still
  // be accepted by the reader.
  AudioAnalysis empty_optionals;
  EXPECT_EQ(error_of(Json::parse(analysis_to_json(empty_optionals))), "");
}

TEST(AudioAnalysisForm, MinimalRecordIsWrittenExactly) {
  const AudioAnalysis a = audio_analysis_from_object(Json::parse(kRequiredOnly));
  // Comparing the whole text fixes the key order as well as the values. The 17 keys read become 29
  // written: ten optionals appear as null, while keyEstimated and analysisVersion take false and
  // 0.
  EXPECT_EQ(analysis_to_json(a),
            R"({"integratedLufs":null,"truePeakDb":null,"path":"a.wav","fileName":"a.wav","title":"a","artist":null,)"
            R"("album":null,"bpm":null,"bpmEstimated":false,"musicalKey":null,"camelotKey":null,"keyEstimated":false,)"
            R"("keyConfidence":null,"analysisVersion":0,"durationMs":1,"sampleRateHz":8000,"channels":1,)"
            R"("fileSizeBytes":44,"fileModifiedMs":null,"bitrateKbps":null,"codec":"WAV","peaks":[],)"
            R"("leadingSilenceMs":0,"trailingSilenceMs":0,"audibleStartMs":0,"audibleEndMs":1,)"
            R"("suggestedFadeInMs":0,"suggestedFadeOutMs":0,"suggestedOverlapMs":0})");
}

TEST(AudioAnalysisForm, NonFiniteFloatsComeBackAsNoValue) {
  AudioAnalysis a = sample_analysis();
  // JSON has no number for infinity or NaN, so such values are written as null, and null reads as
  // no value for these three optionals. The round trip therefore succeeds but does not give back
  // an equal record.
  a.integratedLufs = -std::numeric_limits<double>::infinity();
  a.truePeakDb = std::nan("");
  a.keyConfidence = std::numeric_limits<float>::infinity();
  const AudioAnalysis back = test::round_trip(a);
  EXPECT_EQ(back.integratedLufs, std::nullopt);
  EXPECT_EQ(back.truePeakDb, std::nullopt);
  EXPECT_EQ(back.keyConfidence, std::nullopt);
}

TEST(AudioAnalysisForm, AbsentKeysTakeTheirRules) {
  const AudioAnalysis a = audio_analysis_from_object(Json::parse(kRequiredOnly));
  EXPECT_FALSE(a.keyEstimated);
  EXPECT_EQ(a.analysisVersion, 0u);
  EXPECT_EQ(a.artist, std::nullopt);
  EXPECT_EQ(a.bitrateKbps, std::nullopt);
  // An integer is accepted for a floating-point field. The reverse does not hold: durationMs
  // refuses 1.0.
  EXPECT_EQ(audio_analysis_from_object(required_only_with("integratedLufs", -14)).integratedLufs, -14.0);
  EXPECT_EQ(audio_analysis_from_object(required_only_with("musicalKey", nullptr)).musicalKey, std::nullopt);
  // Keys match by exact case, so the text under "durationms" is never checked against a type and
  // durationMs keeps its 1.
  EXPECT_EQ(audio_analysis_from_object(required_only_with("durationms", "x")).durationMs, 1u);  // skipped key
}

TEST(AudioAnalysisForm, RefusesMalformedObjects) {
  struct Case {
    Json input;
    const char* error;
  };
  // An empty object is reported as lacking path because the two fields ahead of it may be absent.
  // keyEstimated and analysisVersion may be absent too, yet an explicit null is refused. A
  // fraction or exponent makes a number floating point, so 1.0 and 1e3 fail for whole-number
  // fields even though their values are whole. 65536, 256 and -1 lie just outside the ranges of
  // their fields.
  const std::vector<Case> cases = {
      {Json::object(), "missing field `path`"},
      {required_only_without("bpmEstimated"), "missing field `bpmEstimated`"},
      {required_only_without("suggestedOverlapMs"), "missing field `suggestedOverlapMs`"},
      {[] {
         // The capital D makes this an unknown key, so it cannot stand in for the one removed.
         Json j = required_only_without("durationMs");
         j["DurationMs"] = 5;
         return j;
       }(),
       "missing field `durationMs`"},
      {required_only_with("keyEstimated", nullptr), "invalid type: null, expected a boolean"},
      {required_only_with("analysisVersion", nullptr), "invalid type: null, expected u32"},
      {required_only_with("durationMs", 1.0), "invalid type: floating point `1.0`, expected u64"},
      {required_only_with("durationMs", Json::parse("1e3")), "invalid type: floating point `1000.0`, expected u64"},
      {required_only_with("channels", 65536), "invalid value: integer `65536`, expected u16"},
      {required_only_with("bpm", -1), "invalid value: integer `-1`, expected u32"},
      {required_only_with("peaks", Json::parse("[1,256]")), "invalid value: integer `256`, expected u8"},
      {required_only_with("peaks", Json::parse("[1,-1]")), "invalid value: integer `-1`, expected u8"},
      {required_only_with("title", nullptr), "invalid type: null, expected a string"},
      {required_only_with("keyConfidence", "high"), "invalid type: string \"high\", expected f32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input.dump();
}

// Goes through the written text, so the array holds what the writer produces. Parsed objects
// iterate by sorted key, which is why a helper has to lay the values out by position.
Json as_array(const AudioAnalysis& a) { return test::analysis_array_of(Json::parse(analysis_to_json(a))); }

TEST(AudioAnalysisForm, ArrayFormNeedsAllTwentyNinePositions) {
  const AudioAnalysis a = sample_analysis();
  Json arr = as_array(a);
  ASSERT_EQ(arr.size(), 29u);
  EXPECT_EQ(audio_analysis_from_array(arr), a);
  Json nulls = as_array(AudioAnalysis{});
  // These are the zero-based positions of the ten optional fields, from integratedLufs at 0 to
  // bitrateKbps at 19. Null is accepted there, but the element itself still has to be present.
  for (int i : {0, 1, 5, 6, 7, 9, 10, 12, 18, 19}) nulls[static_cast<size_t>(i)] = nullptr;
  EXPECT_NO_THROW(audio_analysis_from_array(nulls));
  // Without its last element the array is reported as length 28, which is also the zero-based
  // position of suggestedOverlapMs.
  Json shorter = arr;
  shorter.erase(shorter.size() - 1);
  EXPECT_EQ(read_error<AudioAnalysis>(shorter.dump()),
            "invalid length 28, expected struct AudioAnalysis with 29 elements");
  Json longer = arr;
  longer.push_back(0);
  EXPECT_EQ(read_error<AudioAnalysis>(longer.dump()), "invalid length 30, expected fewer elements in array");
}

// The position in the message is the first required field that has no element.
TEST(AudioAnalysisForm, ShortArrayNamesThePositionOfTheFirstMissingRequiredField) {
  auto error = [](const Json& arr) { return test::refusal([&] { audio_analysis_from_array(arr); }); };
  // The reported length is 2, the position of path, and not 0, the number of elements given.
  EXPECT_EQ(error(Json::array()), "invalid length 2, expected struct AudioAnalysis with 29 elements");
  Json up_to_title = as_array(sample_analysis());
  up_to_title.erase(up_to_title.begin() + 5, up_to_title.end());  // lufs, peak, path, name, title
  EXPECT_EQ(error(up_to_title), "invalid length 5, expected struct AudioAnalysis with 29 elements");
  Json longer = as_array(sample_analysis());
  longer[2] = 5;
  longer.push_back(0);
  EXPECT_EQ(error(longer), "invalid type: integer `5`, expected a string");  // elements first, then length
  // The array reader takes arrays only. Choosing between the two forms is left to whoever calls
  // it.
  EXPECT_EQ(error(Json::object()), "invalid type: map, expected struct AudioAnalysis");
}

TEST(AudioAnalysisForm, FieldVisitorMatchesExactly) {
  // The result is the field's position counted from 1, so keyConfidence, at array index 12, gives
  // 13. That leaves 0 free to mean that no field has this name.
  EXPECT_EQ(visit_audio_analysis_field("integratedLufs"), 1);
  EXPECT_EQ(visit_audio_analysis_field("keyConfidence"), 13);
  EXPECT_EQ(visit_audio_analysis_field("suggestedOverlapMs"), 29);
  EXPECT_EQ(visit_audio_analysis_field("DurationMs"), 0);
  EXPECT_EQ(visit_audio_analysis_field(""), 0);
}

TEST(AudioAnalysisList, ReadsEachElementByItsForm) {
  const AudioAnalysis a = sample_analysis();
  // Mixes both forms in one list, since the form is chosen for each element and not once for the
  // list.
  Json list = Json::array({Json::parse(analysis_to_json(a)), as_array(a)});
  auto read = audio_analyses_from_value(list);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], a);
  EXPECT_EQ(read[1], a);
  EXPECT_TRUE(audio_analyses_from_value(Json::array()).empty());
  EXPECT_EQ(read_error<std::vector<AudioAnalysis>>(R"(["a"])"),
            "invalid type: string \"a\", expected struct AudioAnalysis");
  EXPECT_EQ(read_error<std::vector<AudioAnalysis>>(R"({})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(serialize_analysis_list({}), "[]");
  EXPECT_EQ(serialize_analysis_list({a, a}), "[" + analysis_to_json(a) + "," + analysis_to_json(a) + "]");
  // The writer appends to the string it is given, so the bracket already there must survive.
  std::string out = "[";
  serialize_audio_analysis(out, a);
  EXPECT_EQ(out, "[" + analysis_to_json(a));
}

TEST(WaveformForm, IsWrittenPeaksThenDuration) {
  // An empty waveform still writes its peaks as an array, not as null.
  EXPECT_EQ(waveform_to_json({}), R"({"peaks":[],"durationMs":0})");
  EXPECT_EQ(waveform_to_json({{0, 255, 100}, 1234}), R"({"peaks":[0,255,100],"durationMs":1234})");
}

}  // namespace
}  // namespace vz
