// The value rules every command argument and record field follows.
#include <gtest/gtest.h>

#include <cmath>

#include "read_helpers.h"
#include "records/media_records.h"
#include "records/mixer_records.h"
#include "records/playout_records.h"

namespace vz {
namespace {

using test::read_error;
using test::read_text;

// Pins how JSON values convert to C++ types: what each type takes, where its range ends and the
// exact words of a refusal. Tables of inputs go through run_cases, which checks the refusal text,
// while read_text is used where the converted value matters. Scalars come first, then optionals,
// lists, enumerations and records, which build on the same scalar rules. The last tests cover the
// writer's repair of ill-formed UTF-8 and the counting of nesting levels.
struct RuleCase {
  const char* json;
  const char* error;  // "" when the text reads
};

// Runs one table for a type; `check` sees each value that reads.
template <class T>
void run_cases(const std::vector<RuleCase>& cases) {
  // Only the refusal text is compared, so a row with an empty error shows that the input reads,
  // not what it reads as. A failing row does not stop the rest, and the input is printed because
  // rows have no names.
  for (const auto& c : cases) EXPECT_EQ(read_error<T>(c.json), c.error) << "input: " << c.json;
}

TEST(ReaderRules, UnsignedIntegersTakeOnlyJsonIntegersWithinTheirWidth) {
  // A number outside the width is an "invalid value", while a value of another kind, fractions
  // included, is an "invalid type". So -1 is refused for its value and 1500.5 for its type.
  run_cases<uint8_t>({
      {"0", ""},
      {"255", ""},
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
  });
  run_cases<uint16_t>({
      {"65535", ""},
      {"65536", "invalid value: integer `65536`, expected u16"},
  });
  run_cases<uint32_t>({
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"1500.5", "invalid type: floating point `1500.5`, expected u32"},
      {"\"1500\"", "invalid type: string \"1500\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"[]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  });
  // The message prints the parsed number, not the input's spelling: 1e3 is quoted as 1000.0.
  run_cases<uint64_t>({
      {"18446744073709551615", ""},
      {"-1", "invalid value: integer `-1`, expected u64"},
      // A whole value written with a fraction or an exponent is still not an integer.
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64"},
  });
}

TEST(ReaderRules, SignedIntegersKeepTheirRange) {
  // 9223372036854775808 is one past the signed maximum but still fits an unsigned 64-bit integer,
  // so the range must be checked before converting; a plain cast would wrap it to the minimum.
  run_cases<int64_t>({
      {"-9223372036854775808", ""},
      {"9223372036854775807", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-2.5", "invalid type: floating point `-2.5`, expected i64"},
  });
  run_cases<int32_t>({
      {"-2147483648", ""},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
  });
  EXPECT_EQ(read_text<int64_t>("-15"), -15);
}

TEST(ReaderRules, FloatsTakeAnyNumber) {
  EXPECT_EQ(read_text<float>("3"), 3.0f);
  EXPECT_EQ(read_text<float>("-3"), -3.0f);
  EXPECT_EQ(read_text<float>("0.1"), 0.1f);
  EXPECT_EQ(read_text<double>("18446744073709551615"), 18446744073709551615.0);
  // 1e39 is finite as a double; narrowing it to float gives infinity instead of a refusal.
  EXPECT_TRUE(std::isinf(read_text<float>("1e39")));  // beyond the 32-bit range
  run_cases<float>({
      {"null", "invalid type: null, expected f32"},
      {"\"1\"", "invalid type: string \"1\", expected f32"},
      {"true", "invalid type: boolean `true`, expected f32"},
  });
  run_cases<double>({{"\"x\"", "invalid type: string \"x\", expected f64"}});
}

TEST(ReaderRules, BooleansAndTextsTakeOnlyTheirOwnKind) {
  run_cases<bool>({
      {"false", ""},
      {"0", "invalid type: integer `0`, expected a boolean"},
      {"null", "invalid type: null, expected a boolean"},
      {"\"true\"", "invalid type: string \"true\", expected a boolean"},
  });
  run_cases<std::string>({
      {"\"\"", ""},
      {"5", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected a string"},
  });
  EXPECT_EQ(read_text<std::string>("\"caf\\u00e9 \\\"x\\\"\""), "café \"x\"");
}

// A wrong text is quoted by its first 64 characters: a huge wrong argument never makes a huge answer.
TEST(ReaderRules, RefusalsQuoteALongTextByItsStartOnly) {
  // Each letter takes two bytes in UTF-8, so this is 128 bytes; a cut counted in bytes would keep
  // only 32 letters.
  const std::string cyrillic_64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "Ж";
    return s;
  }();
  const std::string huge(16 * 1024 * 1024, 'x');
  // The limit is inclusive: 64 characters are quoted whole, and the 65th brings the ellipsis,
  // placed inside the closing quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(64, 'a'), "invalid type: string \"" + std::string(64, 'a') + "\", expected u32"},
      {std::string(65, 'a'), "invalid type: string \"" + std::string(64, 'a') + "…\", expected u32"},
      {cyrillic_64 + "Ж", "invalid type: string \"" + cyrillic_64 + "…\", expected u32"},  // whole characters
      {huge, "invalid type: string \"" + std::string(64, 'x') + "…\", expected u32"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<uint32_t>(Json(text).dump()), error);
  EXPECT_EQ(read_error<RadioEntryKind>(Json(huge).dump()),
            "unknown variant `" + std::string(64, 'x') + "…`, expected `track` or `stop`");
}

TEST(ReaderRules, OptionalValuesReadNullAsNone) {
  EXPECT_EQ(read_text<std::optional<uint32_t>>("null"), std::nullopt);
  EXPECT_EQ(read_text<std::optional<uint32_t>>("7"), 7u);
  // A value other than null follows the inner type's rules, and the message names that type, not
  // the optional.
  EXPECT_EQ(read_error<std::optional<uint32_t>>("-7"), "invalid value: integer `-7`, expected u32");
}

TEST(ReaderRules, ListsConvertEveryElementAndStopAtTheFirstBadOne) {
  EXPECT_EQ(read_text<std::vector<std::string>>("[]"), std::vector<std::string>{});
  EXPECT_EQ(read_text<std::vector<std::string>>("[\"a\",\"b\"]"), (std::vector<std::string>{"a", "b"}));
  run_cases<std::vector<std::string>>({
      {"\"a\"", "invalid type: string \"a\", expected a sequence"},
      {"[\"a\",1,null]", "invalid type: integer `1`, expected a string"},
  });
}

TEST(ReaderRules, AnyJsonValueIsTakenUnconverted) {
  EXPECT_EQ(read_text<Json>("null"), Json());
  EXPECT_EQ(read_text<Json>("{\"a\":[1,2]}"), Json::parse("{\"a\":[1,2]}"));
}

TEST(ReaderRules, EnumerationsReadTheirNamesOnly) {
  EXPECT_EQ(read_text<RadioEntryKind>("\"stop\""), RadioEntryKind::Stop);
  EXPECT_EQ(read_text<RadioEntryKind>("{\"track\":null}"), RadioEntryKind::Track);  // one-member object form
  run_cases<RadioEntryKind>({
      {"\"Stop\"", "unknown variant `Stop`, expected `track` or `stop`"},
      {"\"\"", "unknown variant ``, expected `track` or `stop`"},
  });
  EXPECT_EQ(read_error<CaptureState>("\"done\""),
            "unknown variant `done`, expected one of `starting`, `running`, `stopping`, `stopped`, `error`");
}

// Record rules, shown on FileGain (two required fields, two optional ones) and ChannelSettings (all
// fields defaulted).
TEST(ReaderRules, RecordKeysAreMatchedExactlyAndUndeclaredOnesSkipped) {
  // "Path":5 and "GAIN":"x" have the wrong types for path and gain, so matching keys without
  // regard to case would end in a refusal here.
  auto g = read_text<FileGain>(R"({"Path":5,"path":"a.mp3","gain":2,"GAIN":"x","extra":{"deep":[1,{}]}})");
  EXPECT_EQ(g.path, "a.mp3");
  EXPECT_EQ(g.gain, 2.0f);
  auto s = read_text<ChannelSettings>(R"({"gain":0.5,"Gain":3})");
  EXPECT_EQ(s.gain, 0.5f);
}

TEST(ReaderRules, RecordsRefuseTheFirstBadValueInKeyByteOrder) {
  // "compressor" < "gain" in byte order, so the number for compressor is the reason.
  EXPECT_EQ(read_error<ChannelSettings>(R"({"gain":"x","compressor":1})"),
            "invalid type: integer `1`, expected a boolean");
  // "fileSize" < "gain" < "path".
  EXPECT_EQ(read_error<FileGain>(R"({"path":1,"gain":"g","fileSize":-1})"),
            "invalid value: integer `-1`, expected u64");
}

TEST(ReaderRules, RecordsNameTheFirstMissingKeyInDeclarationOrder) {
  // Missing keys are looked for in declaration order, unlike bad values: "gain" sorts before
  // "path", yet an empty object is refused for path.
  EXPECT_EQ(read_error<FileGain>("{}"), "missing field `path`");
  EXPECT_EQ(read_error<FileGain>(R"({"path":"a"})"), "missing field `gain`");
  EXPECT_EQ(read_error<FileGain>(R"({"gain":1})"), "missing field `path`");
}

TEST(ReaderRules, RecordsRefuseValuesThatAreNeitherObjectNorArray) {
  EXPECT_EQ(read_error<FileGain>("\"a\""), "invalid type: string \"a\", expected struct FileGain");
  EXPECT_EQ(read_error<ChannelSettings>("null"), "invalid type: null, expected struct ChannelSettings");
  EXPECT_EQ(read_error<ChannelSettings>("7"), "invalid type: integer `7`, expected struct ChannelSettings");
}

TEST(ReaderRules, ArrayFormsFollowDeclarationOrder) {
  // A short array is accepted here because the remaining fields have defaults, as the ratio of 3.0
  // shows; FileGain's array form must be complete.
  auto s = read_text<ChannelSettings>("[0.5,true]");
  EXPECT_EQ(s.gain, 0.5f);
  EXPECT_TRUE(s.muted);
  EXPECT_EQ(s.compressorRatio, 3.0f);
  EXPECT_EQ(read_error<ChannelSettings>("[0.5,1]"), "invalid type: integer `1`, expected a boolean");
  // Every value before the surplus one must suit its field, since a wrong type would be reported
  // ahead of the length.
  EXPECT_EQ(
      read_error<ChannelSettings>("[1,false,false,false,false,false,false,0,0,0,-18,3,5,120,-1,-48,false,-18,6,0]"),
      "invalid length 20, expected fewer elements in array");
}

}  // namespace
}  // namespace vz

namespace vz {
namespace {

// How many replacements appear depends on how far a sequence could still have been valid. E2 99 is
// a good start cut short, so it gives one; C0 can start nothing, so C0 AF gives two; A0 may not
// follow ED, so ED A0 80 gives three.
TEST(JsonWriterText, IsAlwaysValidUtf8) {
  // Ill-formed sequences become U+FFFD, one for each maximal ill-formed part; well-formed text is kept.
  struct Case {
    const char* name;
    // Some literals below are split after a hex escape, because \x takes all the hex digits that
    // follow and would swallow the "b".
    std::string in;
    std::string out;
  } cases[] = {
      {"well-formed text", "Эфир ♪ 𝄞", "\"Эфир ♪ 𝄞\""},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"a Windows-1251 name", "\xCF\xF0\xE8.mp3", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.mp3\""},
      {"a truncated sequence at the end", "x\xE2\x99", "\"x\xEF\xBF\xBD\""},
      {"an overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"an encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"escapes beside bad bytes", "\"\xFF\n", "\"\\\"\xEF\xBF\xBD\\n\""},
  };
  for (const auto& c : cases) {
    const std::string written = to_json(c.in);
    EXPECT_EQ(written, c.out) << c.name;
    Json parsed;
    EXPECT_NO_THROW(parsed = Json::parse(written)) << c.name;
  }
  // A JSON value passed through keeps its valid text the same way.
  EXPECT_EQ(to_json(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonNesting, CountsLevelsWithoutRecursion) {
  Json deep = Json::array();
  // Starts from one level and adds 199,999, making 200,000. Moving the nest keeps each pass from
  // copying everything built so far.
  for (int i = 1; i < 200000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(nesting_exceeds(deep, 256));
  // The limit itself is allowed: 200,000 levels do not exceed 200,000.
  EXPECT_FALSE(nesting_exceeds(deep, 200000));
  // The deepest path runs through "a" to the empty array under "b", so empty containers count as
  // levels; the path through "c" has only three.
  const Json wide = Json::parse(R"({"a":[1,{"b":[]}],"c":{"d":{}}})");
  EXPECT_FALSE(nesting_exceeds(wide, 4));  // object, array, object, array
  EXPECT_TRUE(nesting_exceeds(wide, 3));
  // A bare number has no levels, so it passes even a limit of zero.
  EXPECT_FALSE(nesting_exceeds(Json(5), 0));
}

}  // namespace
}  // namespace vz
