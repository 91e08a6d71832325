// Channel settings, caller configuration, caller sources and the mixer status.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "read_helpers.h"
#include "records/mixer_records.h"

namespace vz {
namespace {

using test::read_error;
using test::read_text;

// Gives the reader's reason, or an empty string when the source is accepted. The cases passed in
// are well-formed JSON, so a reason comes from the record rules and not from parsing.
std::string source_error(const std::string& json) {
  return test::refusal([&] { caller_source_from_value(Json::parse(json)); });
}

TEST(ChannelSettingsForm, EmptyObjectAndEmptyArrayAreTheDefaultRecord) {
  // Every key may be missing, and each then takes its own default, which is not zero for most of
  // the levels and times. A change to a default must be made here and in the exact text of the
  // next test.
  const ChannelSettings d = channel_settings_from_map(Json::object());
  EXPECT_EQ(d.gain, 1.0f);
  EXPECT_EQ(d.eqBassDb, 0.0f);
  EXPECT_EQ(d.eqMidDb, 0.0f);
  EXPECT_EQ(d.eqTrebleDb, 0.0f);
  EXPECT_EQ(d.compressorThresholdDb, -18.0f);
  EXPECT_EQ(d.compressorRatio, 3.0f);
  EXPECT_EQ(d.compressorAttackMs, 5.0f);
  EXPECT_EQ(d.compressorReleaseMs, 120.0f);
  EXPECT_EQ(d.limiterCeilingDb, -1.0f);
  EXPECT_EQ(d.gateThresholdDb, -48.0f);
  EXPECT_EQ(d.autoLevelTargetDb, -18.0f);
  EXPECT_EQ(d.autoLevelMaxGainDb, 6.0f);
  // The seven flags all start out false, so one check over their disjunction covers them.
  EXPECT_FALSE(d.muted || d.compressor || d.limiter || d.gate || d.mono || d.eqEnabled || d.autoLevel);
  // Unlike the analysis record, whose array form needs its full length, this one may stop early.
  // The fields without an element keep their defaults.
  EXPECT_EQ(channel_settings_from_array(Json::array()), d);
  EXPECT_EQ(channel_settings_from_object(Json::parse(R"({"unknown":"text"})")), d);
}

TEST(ChannelSettingsForm, DefaultRecordIsWrittenWithAllNineteenKeys) {
  // The exact text fixes both the order of the keys and the way floats are printed: whole values
  // keep a trailing .0.
  EXPECT_EQ(serialize_channel_settings({}),
            R"({"gain":1.0,"muted":false,"compressor":false,"limiter":false,"gate":false,"mono":false,)"
            R"("eqEnabled":false,"eqBassDb":0.0,"eqMidDb":0.0,"eqTrebleDb":0.0,"compressorThresholdDb":-18.0,)"
            R"("compressorRatio":3.0,"compressorAttackMs":5.0,"compressorReleaseMs":120.0,"limiterCeilingDb":-1.0,)"
            R"("gateThresholdDb":-48.0,"autoLevel":false,"autoLevelTargetDb":-18.0,"autoLevelMaxGainDb":6.0})");
  // The key table the patch commands check against is the writer's order.
  const Json written = Json::parse(serialize_channel_settings({}));
  // A parsed object yields its keys sorted, so the table is sorted as well before the two are
  // compared. A key present in only one of them fails the test.
  std::vector<std::string> keys(std::begin(kChannelSettingsKeys), std::end(kChannelSettingsKeys));
  std::vector<std::string> sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  std::vector<std::string> parsed;
  for (auto it = written.begin(); it != written.end(); ++it) parsed.push_back(it.key());
  EXPECT_EQ(parsed, sorted_keys);
}

TEST(ChannelSettingsForm, ValuesFollowTheirFieldTypes) {
  // Integers are accepted for floating-point fields.
  EXPECT_EQ(read_text<ChannelSettings>(R"({"eqBassDb":3})").eqBassDb, 3.0f);
  EXPECT_EQ(read_text<ChannelSettings>(R"({"gain":2})").gain, 2.0f);
  // 1e39 fits in a double but exceeds the largest float, about 3.4e38, so it turns into infinity
  // without being refused.
  EXPECT_TRUE(std::isinf(read_text<ChannelSettings>(R"({"gain":1e39})").gain));
  // Out-of-range values pass the reader; the mixer refuses them.
  EXPECT_EQ(read_text<ChannelSettings>(R"({"gain":2.5,"compressorRatio":0.5})").compressorRatio, 0.5f);
  // A single element sets gain, the first field in order, and leaves the rest at their defaults.
  EXPECT_EQ(read_text<ChannelSettings>("[0.5]").gain, 0.5f);
  struct Case {
    const char* json;
    const char* error;
  };
  // A missing key means the default, but an explicit null is refused. Flags take only true and
  // false, so 0 and 1 do not count as booleans.
  for (const Case& c : {
           Case{R"({"gain":null})", "invalid type: null, expected f32"},
           Case{R"({"gain":"1"})", "invalid type: string \"1\", expected f32"},
           Case{R"({"gain":true})", "invalid type: boolean `true`, expected f32"},
           Case{R"({"muted":0})", "invalid type: integer `0`, expected a boolean"},
           Case{R"({"muted":1})", "invalid type: integer `1`, expected a boolean"},
           Case{R"([null])", "invalid type: null, expected f32"},
       })
    EXPECT_EQ(read_error<ChannelSettings>(c.json), c.error) << c.json;
  // The argument text holding gain twice arrives with its last value.
  EXPECT_EQ(channel_settings_from_map(Json::parse(R"({"gain":0.5,"gain":0.8})")).gain, 0.8f);
}

TEST(ChannelSettingsForm, NonFiniteFloatsAreWrittenAsNullAndCannotBeReadBack) {
  ChannelSettings s;
  // Infinity and NaN have no JSON form and become null. These fields are not optional, so reading
  // the text back fails at the first null. A caller that needs a readable record must keep its
  // floats finite.
  s.gain = std::numeric_limits<float>::infinity();
  s.eqMidDb = std::nanf("");
  const std::string json = serialize_channel_settings(s);
  EXPECT_EQ(json.rfind(R"({"gain":null,)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("eqMidDb":null,)"), std::string::npos);
  EXPECT_EQ(read_error<ChannelSettings>(json), "invalid type: null, expected f32");
}

TEST(ChannelSettingsForm, RoundTripsEveryField) {
  // The values are given in declaration order, so a new or moved field means changing this list.
  // Each differs from its default or, for limiter and mono, keeps false between flags that are
  // true. 0.1 has no exact binary form, so equality also needs the writer to print enough digits
  // to recover the same float.
  ChannelSettings s{0.25f,  true,  true,   false,   true,   false,  true, -12.0f, 0.5f, 12.0f,
                    -48.0f, 12.0f, 200.0f, 2000.0f, -12.0f, -80.0f, true, -9.0f,  0.1f};
  EXPECT_EQ(test::round_trip(s), s);
  // The array form is the written values in declaration order.
  const Json obj = Json::parse(to_json(s));
  // The values are picked through the key table because walking the parsed object would give them
  // in sorted order. This makes the table's order matter: moving a key there would put a value in
  // the wrong position.
  Json arr = Json::array();
  for (const char* k : kChannelSettingsKeys) arr.push_back(obj.at(k));
  EXPECT_EQ(channel_settings_from_array(arr), s);
}

TEST(CallerConfigForm, ReadsItsThreeKeysWithDefaults) {
  // settings is absent and becomes a default record, just as an empty object would give.
  CallerConfig on_air = caller_config_from_object(Json::parse(R"({"onAir":true})"));
  EXPECT_EQ(on_air.settings, ChannelSettings{});
  EXPECT_TRUE(on_air.onAir);
  EXPECT_FALSE(on_air.localMonitor);
  EXPECT_EQ(caller_config_from_object(Json::parse(R"({"settings":{}})")), CallerConfig{});
  // The array is settings, onAir and localMonitor, and settings may itself be in array form. Here
  // it sets gain alone.
  CallerConfig arr = caller_config_from_array(Json::parse(R"([[0.5],false,true])"));
  EXPECT_EQ(arr.settings.gain, 0.5f);
  EXPECT_TRUE(arr.localMonitor);
  struct Case {
    const char* json;
    const char* error;
  };
  // settings may be left out but not given as null. A fourth array element is refused, although a
  // shorter array would be filled from the defaults.
  for (const Case& c : {
           Case{R"({"settings":null})", "invalid type: null, expected struct ChannelSettings"},
           Case{R"({"settings":"x"})", "invalid type: string \"x\", expected struct ChannelSettings"},
           Case{R"({"onAir":1})", "invalid type: integer `1`, expected a boolean"},
           Case{R"([{},false,false,true])", "invalid length 4, expected fewer elements in array"},
           Case{R"(5)", "invalid type: integer `5`, expected struct CallerConfig"},
       })
    EXPECT_EQ(read_error<CallerConfig>(c.json), c.error) << c.json;
}

TEST(CallerConfigForm, IsWrittenWithSettingsOnAirAndLocalMonitor) {
  CallerConfig c;
  c.onAir = true;
  const std::string json = to_json(c);
  // The start and the end of the text are checked separately. The full settings text between them
  // belongs to the channel settings tests.
  EXPECT_EQ(json.rfind(R"({"settings":{"gain":1.0,)", 0), 0u);
  EXPECT_NE(json.find(R"(},"onAir":true,"localMonitor":false})"), std::string::npos) << json;
  EXPECT_EQ(test::round_trip(c), c);
}

TEST(CreationTime, IsDecimalTextWithAnOptionalPlus) {
  struct Case {
    const char* json;
    uint64_t value;
    const char* error;
  };
  // The text must consist of digits alone, after at most one plus. A minus, a space at the end or
  // a sign without digits is refused, and empty text has its own message. 18446744073709551615 is
  // the largest 64-bit unsigned value, so the next number up no longer fits. A JSON number is
  // refused even when its value would. In rows with an error the 0 is only a filler.
  for (const Case& c : {
           Case{R"("0")", 0, ""},
           Case{R"("+15")", 15, ""},
           Case{R"("18446744073709551615")", 18446744073709551615ull, ""},
           Case{R"("18446744073709551616")", 0, "number too large to fit in target type"},
           Case{R"("-15")", 0, "invalid digit found in string"},
           Case{R"("15 ")", 0, "invalid digit found in string"},
           Case{R"("+")", 0, "invalid digit found in string"},
           Case{R"("-")", 0, "invalid digit found in string"},
           Case{R"("")", 0, "cannot parse integer from empty string"},
           Case{R"(15)", 0, "invalid type: integer `15`, expected a string"},
       }) {
    // Both outcomes are checked in both directions. If a value is returned where a reason was
    // expected, the comparison with the empty text fails, and if a reason is thrown where none was
    // expected, the one in the handler fails.
    try {
      EXPECT_EQ(parse_creation_time(Json::parse(c.json)), c.value) << c.json;
      EXPECT_STREQ(c.error, "") << c.json;
    } catch (const JsonReadError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.json;
    }
  }
}

TEST(ProcessTargetForm, CreationTimeIsWrittenAsText) {
  EXPECT_EQ(serialize_capture_targets({}), "[]");
  // Uses the two ends of the 64-bit range. As text the number survives a reader that keeps JSON
  // numbers as doubles, which are exact only up to 2 to the power 53.
  EXPECT_EQ(serialize_capture_targets({{4, 0, "a.exe", "A"}, {5, 18446744073709551615ull, "b.exe", "B"}}),
            R"([{"pid":4,"creationTime":"0","executableName":"a.exe","windowTitle":"A"},)"
            R"({"pid":5,"creationTime":"18446744073709551615","executableName":"b.exe","windowTitle":"B"}])");
}

TEST(CallerSourceForm, ReadsBothVariantsInObjectAndArrayForm) {
  // This creation time is above 2 to the power 53, so passing it through a double could change it.
  const ProcessTarget t{1234, 132537600000000000ull, "player.exe", "Player"};
  const char* target =
      R"({"pid":1234,"creationTime":"132537600000000000","executableName":"player.exe","windowTitle":"Player"})";
  EXPECT_EQ(caller_source_from_value(Json::parse(std::string(R"({"kind":"process","target":)") + target + "}")),
            CallerSource::process(t));
  // In array form the kind comes first and the variant's one field follows. The target can be an
  // object here or, as in the next check, an array of its own four values.
  EXPECT_EQ(caller_source_from_value(Json::parse(std::string(R"(["process",)") + target + "]")),
            CallerSource::process(t));
  EXPECT_EQ(caller_source_from_value(Json::parse(R"(["process",[1234,"132537600000000000","player.exe","Player"]])")),
            CallerSource::process(t));
  // The kind need not come first in an object: the reader finds it wherever it stands and then
  // reads the other members for that variant.
  EXPECT_EQ(caller_source_from_value(Json::parse(R"({"name":"Line In","kind":"device"})")),
            CallerSource::device("Line In"));
  // The other variant's key is ignored.
  EXPECT_EQ(
      caller_source_from_value(Json::parse(std::string(R"({"kind":"device","name":"Mic","target":)") + target + "}")),
      CallerSource::device("Mic"));
  EXPECT_EQ(caller_source_from_value(Json::parse(R"(["device","USB"])")), CallerSource::device("USB"));
}

TEST(CallerSourceForm, RefusesWithTheReaderReasons) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The kind is settled first, so an unknown one is reported before the target is looked at, and
  // its spelling must match in case. Once the kind is known, only that variant's field is
  // required: a name does not help a process source.
  for (
      const Case& c : {
          // Lengths in the array messages do not all count alike. For the source itself the kind
          // is not counted, so ["process"] has length 0 and ["device","a","b"] has length 2. For a
          // target array its own elements count, so three of the four values give length 3 and one
          // too many gives 5.
          Case{R"("device")", "invalid type: string \"device\", expected internally tagged enum CallerSource"},
          Case{R"(null)", "invalid type: null, expected internally tagged enum CallerSource"},
          Case{R"({})", "missing field `kind`"},
          Case{R"({"name":"x"})", "missing field `kind`"},
          Case{R"([])", "missing field `kind`"},
          Case{R"({"kind":"Process","target":{}})", "unknown variant `Process`, expected `process` or `device`"},
          Case{R"({"kind":1,"name":"x"})", "invalid type: integer `1`, expected variant identifier"},
          Case{R"({"kind":"process","name":"x"})", "missing field `target`"},
          Case{R"({"kind":"device"})", "missing field `name`"},
          Case{R"({"kind":"device","name":5})", "invalid type: integer `5`, expected a string"},
          Case{R"(["process"])", "invalid length 0, expected struct variant CallerSource::Process with 1 element"},
          Case{R"(["device"])", "invalid length 0, expected struct variant CallerSource::Device with 1 element"},
          Case{R"(["device","a","b"])", "invalid length 2, expected 1 element in sequence"},
          Case{R"(["usb","a"])", "unknown variant `usb`, expected `process` or `device`"},
          Case{R"({"kind":"process","target":"x"})", "invalid type: string \"x\", expected struct ProcessTarget"},
          Case{R"({"kind":"process","target":{"pid":1,"creationTime":"2","executableName":"a"}})",
               "missing field `windowTitle`"},
          Case{R"({"kind":"process","target":{}})", "missing field `pid`"},
          Case{R"({"kind":"process","target":{"pid":-1,"creationTime":"2","executableName":"a","windowTitle":"b"}})",
               "invalid value: integer `-1`, expected u32"},
          Case{
              R"({"kind":"process","target":{"pid":4294967296,"creationTime":"2","executableName":"a","windowTitle":"b"}})",
              "invalid value: integer `4294967296`, expected u32"},
          Case{R"({"kind":"process","target":{"pid":1,"creationTime":2,"executableName":"a","windowTitle":"b"}})",
               "invalid type: integer `2`, expected a string"},
          Case{R"({"kind":"process","target":{"pid":1,"creationTime":"-2","executableName":"a","windowTitle":"b"}})",
               "invalid digit found in string"},
          Case{R"(["process",[1,"2","a"]])", "invalid length 3, expected struct ProcessTarget with 4 elements"},
          Case{R"(["process",[1,"2","a","b","c"]])", "invalid length 5, expected 4 elements in sequence"},
      })
    EXPECT_EQ(source_error(c.json), c.error) << c.json;
}

TEST(CallerSourceForm, IsWrittenKindFirstAndReadsBack) {
  // Quotes inside a name are escaped, and the kind is written ahead of the variant's field.
  EXPECT_EQ(to_json(CallerSource::device("Line \"1\"")), R"({"kind":"device","name":"Line \"1\""})");
  const auto p = CallerSource::process({7, 99, "a.exe", "T"});
  EXPECT_EQ(to_json(p),
            R"({"kind":"process","target":{"pid":7,"creationTime":"99","executableName":"a.exe","windowTitle":"T"}})");
  EXPECT_EQ(read_text<CallerSource>(to_json(p)), p);
}

// Builds a status with 16 callers numbered 0 to 15, with everything else left at its default.
// Tests change a copy of it.
MixerStatus fresh_mixer_status() {
  MixerStatus m;
  for (uint64_t i = 0; i < 16; ++i) {
    CallerStatus c;
    c.index = i;
    m.channels.push_back(c);
  }
  return m;
}

TEST(MixerStatusForm, FreshSnapshotListsSixteenEmptyCallers) {
  const Json j = Json::parse(serialize_mixer_status(fresh_mixer_status()));
  // Stops the test on a wrong count, since the loop below indexes all 16 places.
  ASSERT_EQ(j["channels"].size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    const Json& c = j["channels"][i];
    EXPECT_EQ(c["index"], i);
    EXPECT_TRUE(c["source"].is_null());
    EXPECT_TRUE(c["capture"].is_null());
    EXPECT_TRUE(c["returnDevice"].is_null());
    EXPECT_EQ(c["returnActive"], false);
    EXPECT_EQ(c["droppedFrames"], 0);
  }
  const std::string first = to_json(fresh_mixer_status().channels[0]);
  // The prefix is 22 characters long, up to and including the quote that opens the first key
  // inside config.
  EXPECT_EQ(first.substr(0, 22), R"({"index":0,"config":{")");
  // Starts at the brace that closes the settings, so this one search fixes the order and default
  // values of everything after them in a caller's record.
  EXPECT_NE(first.find(R"(},"onAir":false,"localMonitor":false},"source":null,"capture":null,"returnDevice":null,)"
                       R"("returnActive":false,"returnError":null,"leftLevel":0.0,"rightLevel":0.0,)"
                       R"("droppedFrames":0,"mixedFrames":0})"),
            std::string::npos)
      << first;
}

TEST(MixerStatusForm, KeysAreInOrderAndCaptureRecordsNest) {
  MixerStatus m = fresh_mixer_status();
  // Levels are floats as well, so NaN must come out as null, checked at the end of this test.
  m.musicLeftLevel = std::numeric_limits<float>::quiet_NaN();
  CaptureStatus cap;
  cap.state = CaptureState::Error;
  cap.error = CaptureError{CaptureErrorCode::ActivationTimeout, "Нет ответа"};
  cap.sampleRate = 48000;
  cap.channels = 2;
  cap.discontinuities = 3;
  // Uses the third caller and leaves the others empty. The capture and source texts expected below
  // can therefore come only from this one.
  m.channels[2].capture = cap;
  m.channels[2].source = CallerSource::device("Mic");
  const std::string json = serialize_mixer_status(m);
  EXPECT_NE(json.find(R"("source":{"kind":"device","name":"Mic"},"capture":{"state":"error","error":)"
                      R"({"code":"activation_timeout","message":"Нет ответа"},"sampleRate":48000,"channels":2,)"
                      R"("discontinuities":3})"),
            std::string::npos);
  // The closing quote and the brace in the search text keep it from matching musicLeftLevel, which
  // starts with the same letters.
  const size_t music = json.find(R"("music":{)");
  const size_t host = json.find(R"("host":{)");
  const size_t master = json.find(R"("master":{)");
  ASSERT_NE(music, std::string::npos);
  EXPECT_LT(music, host);
  EXPECT_LT(host, master);
  EXPECT_NE(json.find(R"("musicLeftLevel":null,"musicRightLevel":0.0,"hostLeftLevel":0.0,"hostRightLevel":0.0,)"
                      R"("masterLeftLevel":0.0,"masterRightLevel":0.0})"),
            std::string::npos);
}

TEST(CaptureEnumerations, AreWrittenAsTheirTexts) {
  // The row order matters as well as the texts: the loop requires each enumerator's numeric value
  // to equal its row. A code inserted in the middle, or two swapped, fails here even if its text
  // is right.
  const std::vector<std::pair<CaptureErrorCode, const char*>> codes = {
      {CaptureErrorCode::UnsupportedOs, "unsupported_os"},
      {CaptureErrorCode::InvalidTarget, "invalid_target"},
      {CaptureErrorCode::TargetUnavailable, "target_unavailable"},
      {CaptureErrorCode::TargetChanged, "target_changed"},
      {CaptureErrorCode::ActivationFailed, "activation_failed"},
      {CaptureErrorCode::ActivationTimeout, "activation_timeout"},
      {CaptureErrorCode::DeviceUnavailable, "device_unavailable"},
      {CaptureErrorCode::UnsupportedFormat, "unsupported_format"},
      {CaptureErrorCode::StreamFailed, "stream_failed"},
      {CaptureErrorCode::WorkerUnavailable, "worker_unavailable"}};
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(codes[i].first), i);
    EXPECT_EQ(to_json(codes[i].first), std::string("\"") + codes[i].second + "\"");
  }
  EXPECT_EQ(to_json(std::vector<CaptureState>{CaptureState::Starting, CaptureState::Running, CaptureState::Stopping,
                                              CaptureState::Stopped, CaptureState::Error}),
            R"(["starting","running","stopping","stopped","error"])");
}

TEST(CaptureCapabilityForm, IsWrittenForEachOutcome) {
  // The expected texts hold the minimum build as plain digits, so changing kMinimumCaptureBuild
  // means updating them too. When capture is supported there is no reason, and it is written as
  // null.
  EXPECT_EQ(serialize_capture_capability({true, 22631u, kMinimumCaptureBuild, std::nullopt}),
            R"({"supported":true,"windowsBuild":22631,"minimumBuild":20348,"reason":null})");
  // An unknown build is written as null, not as 0, and the reason is then present.
  EXPECT_EQ(serialize_capture_capability({false, std::nullopt, kMinimumCaptureBuild, kCaptureUnsupportedReason}),
            std::string(R"({"supported":false,"windowsBuild":null,"minimumBuild":20348,"reason":")") +
                kCaptureUnsupportedReason + "\"}");
  // A build below the minimum of 20348, with all four members holding a value, so the round trip
  // covers each of them as set.
  CaptureCapability c{false, 19045u, kMinimumCaptureBuild, kCaptureUnsupportedReason};
  EXPECT_EQ(test::round_trip(c), c);
}

}  // namespace
}  // namespace vz
