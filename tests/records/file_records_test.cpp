// The native side's own files: window placement, media-analysis index, version answer and ticket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_helpers.h"
#include "records/media_index_records.h"
#include "records/placement_records.h"
#include "records/update_records.h"

namespace vz {
namespace {

using test::refusal;

// True when the text is read without a refusal. It hides the reason, so the tests that care about
// the message call refusal themselves.
bool placement_reads(const std::string& text) {
  return refusal([&] { read_saved_monitor(text); }).empty();
}

TEST(PlacementFile, WrittenFileReadsBackEqual) {
  // The device id holds backslashes, and each one doubles in the JSON text: two at the start
  // become four. The negative x and y are valid because a monitor can lie left of or above the
  // primary one.
  const SavedMonitor s{1, {"\\\\?\\DISPLAY#DEL#1", "DELL U2720Q", {-1920, -200, 3840, 2160}}};
  const std::string text = serialize_saved_monitor(s);
  EXPECT_EQ(text, R"({"version":1,"monitor":{"device_id":"\\\\?\\DISPLAY#DEL#1","name":"DELL U2720Q",)"
                  R"("bounds":{"x":-1920,"y":-200,"width":3840,"height":2160}}})");
  EXPECT_EQ(read_saved_monitor(text), s);
  // Absent texts are written as null members, not left out, and null reads back as no value.
  const SavedMonitor none{1, {std::nullopt, std::nullopt, {0, 0, 1, 1}}};
  EXPECT_EQ(serialize_saved_monitor(none),
            R"({"version":1,"monitor":{"device_id":null,"name":null,"bounds":{"x":0,"y":0,"width":1,"height":1}}})");
  EXPECT_EQ(read_saved_monitor(serialize_saved_monitor(none)), none);
}

TEST(PlacementFile, AcceptsOtherOrdersExtraMembersWhitespaceAndArrays) {
  const SavedMonitor want{2, {std::nullopt, std::nullopt, {1, 2, 3, 4}}};
  // device_id and name are missing here altogether, which gives the same result as writing them as
  // null. The unknown member is skipped together with everything nested in it.
  EXPECT_EQ(read_saved_monitor(" \r\n\t{ \"monitor\" : { \"bounds\" : { \"height\":4,\"width\":3,\"y\":2,\"x\":1 },"
                               " \"extra\": [1, {\"a\": null}] }, \"version\" : 2 }\n"),
            want);
  // In array form each level lists its values in written order: version and monitor, then
  // device_id, name and bounds, then x, y, width and height.
  EXPECT_EQ(read_saved_monitor(R"([2,[null,null,[1,2,3,4]]])"), want);
}

TEST(PlacementFile, RefusesWhatBreaksTheRules) {
  // Enough for a readable monitor by itself, as the first case shows. Cases that add one bad
  // member to it therefore fail because of that member.
  const char* base_bounds = R"("bounds":{"x":0,"y":0,"width":1,"height":1})";
  // Wraps the given members in an otherwise valid file. The text is pasted in as it stands, so a
  // case can contain repeated members or a stray comma.
  auto file = [&](const std::string& monitor) { return R"({"version":1,"monitor":{)" + monitor + "}}"; };
  struct Case {
    std::string text;
    bool reads;
  };
  // x and y are signed 32-bit values, so 2147483648 is one too many for x, while width is unsigned
  // and accepts 4294967295 but not -1. 1e2 is refused although it equals 100, because the exponent
  // makes it floating point. version has to fit in 8 bits, so 256 fails, but 2 passes: the reader
  // checks the range, not whether the version is a known one. Arrays for bounds need exactly four
  // elements.
  const std::vector<Case> cases = {
      {file(base_bounds), true},
      {file(R"("name":"A")"), false},  // no bounds
      {file(R"("bounds":{"x":-1920,"y":0,"width":1,"height":1})"), true},
      {file(R"("bounds":{"x":0,"y":0,"width":-1,"height":1})"), false},
      {file(R"("bounds":{"x":1.5,"y":0,"width":1,"height":1})"), false},
      {file(R"("bounds":{"x":0,"y":0,"width":1,"height":1e2})"), false},
      {file(R"("bounds":{"x":2147483648,"y":0,"width":1,"height":1})"), false},
      {file(R"("bounds":{"x":0,"y":0,"width":4294967295,"height":1})"), true},
      {file(R"("bounds":[0,0,1])"), false},
      {file(R"("bounds":[0,0,1,1,1])"), false},
      {file(std::string(R"("name":"A","name":"B",)") + base_bounds), false},  // a member given twice
      {file(std::string(R"("device_id":5,)") + base_bounds), false},
      {R"({"version":256,"monitor":{)" + std::string(base_bounds) + "}}", false},
      {R"({"version":2,"monitor":{)" + std::string(base_bounds) + "}}", true},
      {R"({"monitor":{)" + std::string(base_bounds) + "}}", false},
      {file(base_bounds) + " {}", false},  // a second value
      {file(base_bounds) + " x", false},
      {"\xEF\xBB\xBF" + file(base_bounds), false},    // byte-order mark
      {file(std::string(base_bounds) + ","), false},  // trailing comma
      {"/*c*/" + file(base_bounds), false},
      {"", false},
      {"[1]", false},
      {"\"x\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(placement_reads(c.text), c.reads) << c.text;
  // Only the start of the message is compared, which leaves the exact column open.
  EXPECT_THAT(refusal([] { read_saved_monitor(R"({"version":1,"monitor":{"name":"A"}})"); }),
              testing::StartsWith("missing field `bounds` at line 1 column "));
  // The monitor is missing as well, but the repeated member is met first and ends the read there.
  EXPECT_THAT(refusal([] { read_saved_monitor(R"({"version":1,"version":1})"); }),
              testing::StartsWith("duplicate field `version` at line 1 column "));
  // Again the bad value is reported ahead of the missing monitor, because a value is checked as it
  // is read and absence can only be known at the closing brace.
  EXPECT_THAT(refusal([] { read_saved_monitor(R"({"version":300})"); }),
              testing::StartsWith("invalid value: integer `300`, expected u8 at line 1 column "));
  EXPECT_THAT(refusal([] { read_saved_monitor(R"([1])"); }),
              testing::StartsWith("invalid length 1, expected struct SavedMonitor with 2 elements at line 1 column "));
  // Reasons name the place in the text.
  EXPECT_EQ(refusal([] { read_saved_monitor("{\n  \"version\": 1,\n  \"monitor\": 5\n}"); }),
            "invalid type: integer `5`, expected struct MonitorIdentity at line 3 column 14");  // the number's end
}

// --- media-analysis index

const char* kAnalysisObject =
    R"({"integratedLufs":-14,"truePeakDb":null,"path":"C:/a.mp3","fileName":"a.mp3","title":"A","artist":"X",)"
    R"("album":null,"bpm":120,"bpmEstimated":true,"musicalKey":null,"camelotKey":null,"keyEstimated":true,)"
    R"("keyConfidence":0.5,"analysisVersion":5,"durationMs":1000,"sampleRateHz":44100,"channels":2,)"
    R"("fileSizeBytes":10,"fileModifiedMs":20,"bitrateKbps":320,"codec":"MP3","peaks":[0,255],"leadingSilenceMs":1,)"
    R"("trailingSilenceMs":2,"audibleStartMs":1,"audibleEndMs":999,"suggestedFadeInMs":0,"suggestedFadeOutMs":0,)"
    R"("suggestedOverlapMs":0})";

// Builds an index with one entry around the given analysis text. extra_entry lands after that
// entry's closing brace but still inside entries, so it must bring its own leading comma. Nothing
// is parsed here, which lets callers pass text that a Json value could not hold, such as a member
// given twice.
std::string index_with_analysis(const std::string& analysis, const std::string& extra_entry = "") {
  return R"({"version":5,"entries":{"c:/a.mp3":{"file_size":10,"modified_ms":20,"analysis":)" + analysis + "}" +
         extra_entry + "}}";
}

// Returns the sample analysis with one member changed. An empty value removes the key, and
// anything else is parsed as JSON, so "null" stores a null and a string needs its own quotes. The
// dump lists keys in sorted order, so cases built this way also exercise reading members in an
// order other than the written one.
std::string analysis_with(const std::string& key, const std::string& value) {
  Json j = Json::parse(kAnalysisObject);
  if (value.empty())
    j.erase(key);
  else
    j[key] = Json::parse(value);
  return j.dump();
}

// True when the index text is read without a refusal.
bool index_reads(const std::string& text) {
  return refusal([&] { read_media_analysis_index(text); }).empty();
}

TEST(MediaIndexFile, ReadsEntriesAndTheirAnalyses) {
  const MediaAnalysisIndex idx = read_media_analysis_index(index_with_analysis(kAnalysisObject));
  EXPECT_EQ(idx.version, 5u);
  // Stops the test if the key is missing, because the at() call below would throw.
  ASSERT_EQ(idx.entries.count("c:/a.mp3"), 1u);
  const CachedAnalysis& e = idx.entries.at("c:/a.mp3");
  EXPECT_EQ(e.file_size, 10u);
  EXPECT_EQ(e.modified_ms, 20u);
  // The text holds the integer -14, which the floating-point field accepts.
  EXPECT_EQ(e.analysis.integratedLufs, -14.0);
  EXPECT_EQ(e.analysis.truePeakDb, std::nullopt);
  EXPECT_EQ(e.analysis.peaks, (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(e.analysis.keyConfidence, 0.5f);
}

TEST(MediaIndexFile, WrittenIndexReadsBackEqual) {
  MediaAnalysisIndex idx = read_media_analysis_index(index_with_analysis(kAnalysisObject));
  idx.entries["d:/b.flac"] = idx.entries.at("c:/a.mp3");
  // The second entry differs from the first in this value only. It is written as null, so it comes
  // back as no value, while the first entry must come back equal.
  idx.entries["d:/b.flac"].analysis.integratedLufs = std::numeric_limits<double>::infinity();
  const std::string text = serialize_media_analysis_index(idx);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(text.rfind(R"({"version":5,"entries":{)", 0), 0u);
  const MediaAnalysisIndex back = read_media_analysis_index(text);
  EXPECT_EQ(back.entries.at("c:/a.mp3"), idx.entries.at("c:/a.mp3"));
  EXPECT_EQ(back.entries.at("d:/b.flac").analysis.integratedLufs, std::nullopt);
  std::string entry;
  serialize_cached_analysis(entry, idx.entries.at("c:/a.mp3"));
  // The value read as the integer -14 is written as -14.0, since the field is floating point.
  EXPECT_EQ(entry.rfind(R"({"file_size":10,"modified_ms":20,"analysis":{"integratedLufs":-14.0,)", 0), 0u) << entry;
  // A default-built index already carries version 5, and its empty entries are written as an
  // object.
  EXPECT_EQ(serialize_media_analysis_index({}), R"({"version":5,"entries":{}})");
}

TEST(MediaIndexFile, FollowsTheStrictRules) {
  // An unknown member with a nested value. The cases place it at the top level, inside an entry
  // and, through analysis_with, inside an analysis, where it is skipped. Directly under entries,
  // keys are data, so its value is read as an entry and refused.
  const std::string skipped = R"("note":[1,{"x":[]}])";
  struct Case {
    std::string text;
    bool reads;
  };
  // An optional may be absent or null. keyEstimated and analysisVersion may be absent but not
  // null, and bpmEstimated must be there. entries is accepted only as an object, even when the
  // whole index is an array. The repeated title is inserted as text just after the opening brace,
  // because a Json object would keep only one of the two. Whitespace may follow the value, but any
  // other character is refused.
  const std::vector<Case> cases = {
      {R"({"version":5,"entries":{}})", true},
      {R"({"entries":{},"version":5})", true},
      {R"({"version":4,"entries":{}})", true},  // the loader decides about old versions
      {R"([5,{}])", true},
      {R"({"version":5})", false},
      {R"({"version":5,"entries":[]})", false},
      {R"({"version":5,"entries":{},"version":5})", false},
      {"{" + skipped + R"(,"version":5,"entries":{}})", true},
      {index_with_analysis(analysis_with("note", R"([1,{"x":[]}])")), true},
      {R"({"version":5,"entries":{"k":{"file_size":1,"modified_ms":2,)" + skipped + R"(,"analysis":)" +
           kAnalysisObject + "}}}",
       true},
      {R"({"version":5,"entries":{)" + skipped + "}}", false},  // inside entries it counts as an entry
      {index_with_analysis(analysis_with("keyEstimated", "")), true},
      {index_with_analysis(analysis_with("analysisVersion", "")), true},
      {index_with_analysis(analysis_with("artist", "")), true},
      {index_with_analysis(analysis_with("bitrateKbps", "")), true},
      {index_with_analysis(analysis_with("bpmEstimated", "")), false},
      {index_with_analysis(analysis_with("keyEstimated", "null")), false},
      {index_with_analysis(analysis_with("analysisVersion", "null")), false},
      {index_with_analysis(analysis_with("musicalKey", "null")), true},
      {index_with_analysis(analysis_with("bpm", "120.0")), false},
      {index_with_analysis(analysis_with("bpm", "-1")), false},
      {index_with_analysis(analysis_with("channels", "65536")), false},
      {index_with_analysis(analysis_with("peaks", "[256]")), false},
      {index_with_analysis(analysis_with("peaks", "[]")), true},
      {index_with_analysis(analysis_with("durationMs", "1e3")), false},
      {index_with_analysis(std::string(kAnalysisObject).insert(1, R"("title":"dup",)")), false},
      {index_with_analysis(kAnalysisObject) + "\n\t ", true},
      {index_with_analysis(kAnalysisObject) + "x", false},
      {R"({"version":5,"entries":{"a":{"file_size":1,"modified_ms":2,"analysis":{}},}})", false},
      {R"({"version":5,"entries":{"a":[1,2]}})", false},
      {R"({"version":-5,"entries":{}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(index_reads(c.text), c.reads) << c.text;
}

TEST(MediaIndexFile, ArrayFormsNeedExactlyTheirFieldCount) {
  const Json obj = Json::parse(kAnalysisObject);
  const Json arr = test::analysis_array_of(obj);
  // Uses the array form for the index, the entry and the analysis, while entries stays an object
  // keyed by path. An entry's array is file_size, modified_ms and analysis.
  const std::string whole = R"([5,{"k":[10,20,)" + arr.dump() + "]}]";
  const MediaAnalysisIndex idx = read_media_analysis_index(whole);
  EXPECT_EQ(idx.entries.at("k").analysis,
            read_media_analysis_index(index_with_analysis(kAnalysisObject)).entries.at("c:/a.mp3").analysis);
  // Steps of 7 over 29 elements drop positions 0, 7, 14, 21 and 28: the first, the last and three
  // between. Dropping an inner element shifts those after it, so the refusal can come from a value
  // of the wrong type, whereas dropping the last leaves only the length to object to.
  for (size_t drop = 0; drop < arr.size(); drop += 7) {
    Json shorter = arr;
    shorter.erase(drop);
    EXPECT_FALSE(index_reads(R"([5,{"k":[10,20,)" + shorter.dump() + "]}]")) << "without element " << drop;
  }
  Json longer = arr;
  longer.push_back(0);
  EXPECT_FALSE(index_reads(R"([5,{"k":[10,20,)" + longer.dump() + "]}]"));
  // An entry without its analysis and an index with a third element are refused too, so the exact
  // count holds at each level.
  EXPECT_FALSE(index_reads(R"([5,{"k":[10,20]}])"));
  EXPECT_FALSE(index_reads(R"([5,{},1])"));
}

TEST(MediaIndexFile, ARepeatedEntryReplacesTheEarlierOne) {
  // Begins with a comma because it is placed after the first entry. It changes one value in the
  // entry and one in the analysis, which shows that the whole entry is replaced and not merged.
  const std::string second =
      R"(,"c:/a.mp3":{"file_size":99,"modified_ms":20,"analysis":)" + analysis_with("title", "\"B\"") + "}";
  const MediaAnalysisIndex idx = read_media_analysis_index(index_with_analysis(kAnalysisObject, second));
  // entries is a map, so a repeated key is allowed there. A repeated member of a record, such as
  // version or title, is refused.
  ASSERT_EQ(idx.entries.size(), 1u);
  EXPECT_EQ(idx.entries.at("c:/a.mp3").file_size, 99u);
  EXPECT_EQ(idx.entries.at("c:/a.mp3").analysis.title, "B");
}

TEST(MediaIndexFile, SkippedValuesMayNestDeeperThanReadOnes) {
  // An array nested 300 deep, with an empty one at its centre.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_TRUE(index_reads(R"({"skip":)" + deep + R"(,"version":5,"entries":{}})"));
  // Read values may not exceed the nesting limit; peaks never legitimately nest.
  EXPECT_FALSE(index_reads(index_with_analysis(analysis_with("peaks", deep))));
}

// --- version answer and ticket

TEST(CandidateAnswer, ReadsStrictly) {
  // The unknown members changes and date are skipped, and only version and url are kept.
  EXPECT_EQ(read_update_candidate(R"({"version":"1.0.1","url":"https://x/y.exe","changes":["a"],"date":1})"),
            (Candidate{"1.0.1", "https://x/y.exe"}));
  EXPECT_EQ(read_update_candidate(R"(["1.0.1","u"])"), (Candidate{"1.0.1", "u"}));
  // Covers a version that is not text, a null url, a missing url, arrays one short and one too
  // long, a repeated member, a bare string and a leading byte-order mark. The mark's last escape
  // can touch the brace because a brace is not a hex digit. A hex digit in that place would be
  // taken into the escape.
  for (const char* bad : {R"({"version":101,"url":"u"})", R"({"version":"1","url":null})", R"({"version":"1"})",
                          R"(["1"])", R"(["1","u","x"])", R"({"version":"1","url":"u","url":"v"})", "\"1.0.1\"",
                          "\xEF\xBB\xBF{\"version\":\"1\",\"url\":\"u\"}"})
    EXPECT_FALSE(refusal([&] { read_update_candidate(bad); }).empty()) << bad;
}

// The two hashes use different letters, so swapping them in the reader or writer would show. The
// digits 4242 occur only in parent_pid, which the replacement in RefusesMalformedTickets relies
// on.
const Ticket kTicket{"Zodudu.exe", std::string(64, 'a'), std::string(64, 'b'), "1.0.1", 4242};

TEST(TicketFile, IsWrittenCompactAndReadsBack) {
  const std::string text = serialize_ticket(kTicket);
  EXPECT_EQ(text, R"({"file_name":"Zodudu.exe","old_hash":")" + std::string(64, 'a') + R"(","new_hash":")" +
                      std::string(64, 'b') + R"(","version":"1.0.1","parent_pid":4242})");
  EXPECT_EQ(read_ticket(text), kTicket);
  // Whitespace after the value is accepted, here a final newline.
  EXPECT_EQ(read_ticket(text + "\n"), kTicket);
  // Member order does not matter, and the unknown x is skipped.
  EXPECT_EQ(read_ticket(R"({"parent_pid":4242,"version":"1.0.1","new_hash":")" + std::string(64, 'b') +
                        R"(","old_hash":")" + std::string(64, 'a') + R"(","file_name":"Zodudu.exe","x":{}})"),
            kTicket);
  EXPECT_EQ(
      read_ticket(R"(["Zodudu.exe",")" + std::string(64, 'a') + R"(",")" + std::string(64, 'b') + R"(","1.0.1",4242])"),
      kTicket);
}

TEST(TicketFile, RefusesMalformedTickets) {
  const std::string good = serialize_ticket(kTicket);
  // Puts the given text in place of the process id in a valid ticket. It goes in unquoted, so a
  // case that wants a string brings its own quotes.
  auto with_pid = [&](const std::string& pid) {
    std::string t = good;
    t.replace(t.find("4242"), 4, pid);
    return t;
  };
  // 4294967296 is one more than 32 unsigned bits hold, and 4242.0 is refused for its fraction even
  // though that is zero. The ticket spelled out in full lacks version. The last case cuts off the
  // closing brace to append a second version before closing the object again.
  for (const std::string& bad :
       {with_pid("\"4242\""), with_pid("-1"), with_pid("4294967296"), with_pid("4242.0"),
        std::string(R"({"file_name":"a.exe","old_hash":"x","new_hash":"y","parent_pid":1})"), good + "x",
        "\xEF\xBB\xBF" + good, good.substr(0, good.size() - 1) + R"(,"version":"2"})"})
    EXPECT_FALSE(refusal([&] { read_ticket(bad); }).empty()) << bad;
}

TEST(TicketFile, SizeLimitIsSixteenKibibytes) {
  const std::string good = serialize_ticket(kTicket);
  // Pads with spaces, which are accepted after the value, so the length is the only thing that can
  // make the longer text fail. 16384 is 16 times 1024, and a text of exactly that size is still
  // read.
  std::string at_limit = good + std::string(16384 - good.size(), ' ');
  ASSERT_EQ(at_limit.size(), 16384u);
  EXPECT_EQ(read_ticket(at_limit), kTicket);
  EXPECT_FALSE(refusal([&] { read_ticket(at_limit + " "); }).empty());
}

}  // namespace
}  // namespace vz
