// Text cleaners and list orderings.
#include <gtest/gtest.h>

#include <algorithm>

#include "records/text_helpers.h"

namespace vz {
namespace {

struct LimitCase {
  std::string input;
  size_t limit;
  std::string expect;
};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(StripControlChars, SkipsControlCharactersWithoutCountingThem) {
  const std::vector<LimitCase> cases = {
      {"a\tb\xC2\x85"
       "c",
       2, "ab"},  // tab and U+0085 skipped, not counted
      {"a\tb\xC2\x85"
       "c",
       10, "abc"},
      {std::string("x\0y", 3), 5, "xy"},
      {"\x7F\xC2\x9F"
       "z",
       5, "z"},  // U+007F and U+009F are controls
      {"soft\xC2\xAD"
       "hyphen\xE2\x80\x8B",
       50,
       "soft\xC2\xAD"
       "hyphen\xE2\x80\x8B"},  // U+00AD, U+200B stay
      {"\xE2\x80\x8F"
       "rtl",
       50,
       "\xE2\x80\x8F"
       "rtl"},                                    // bidirectional mark stays
      {repeat("я", 200), 160, repeat("я", 160)},  // 160 characters are 320 bytes
      {"abc", 0, ""},
      {"", 5, ""},
      {"😀😀😀", 2, "😀😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_chars(c.input, c.limit), c.expect) << c.input;
  EXPECT_EQ(strip_control_chars(repeat("я", 200), 160).size(), 320u);
}

TEST(StripHtmlMarkup, DropsTagsAndControlCharacters) {
  const std::vector<LimitCase> cases = {
      {"<b>Name</b>", 100, "Name"},
      {"one > two", 100, "one  two"},               // a stray ">" goes, both blanks stay
      {"keep <unclosed rest", 100, "keep "},        // an unclosed "<" drops the rest
      {"a <x <y> b", 100, "a  b"},                  // no nesting: the first ">" ends markup
      {"Tom &amp; Jerry", 100, "Tom &amp; Jerry"},  // entities survive
      {"<a href=\"x\">Link</a>\ttext", 100, "Linktext"},
      {"<i>abcdef</i>", 3, "abc"},
      {"\xD0\x90<br>\xD0\x91", 1, "\xD0\x90"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html_markup(c.input, c.limit), c.expect) << c.input;
}

TEST(CollectTextChars, CutsAtTheLimitWithoutSplittingACharacter) {
  EXPECT_EQ(collect_text_chars("short", 512), "short");
  const std::string text = repeat("a", 512) + "😀";  // 513 characters, the last four bytes long
  EXPECT_EQ(collect_text_chars(text, 512), repeat("a", 512));
  EXPECT_EQ(collect_text_chars(repeat("ё", 513), 512), repeat("ё", 512));
  EXPECT_EQ(collect_text_chars("a\tb", 3), "a\tb");  // nothing is dropped
  EXPECT_EQ(collect_text_chars("abc", 0), "");
}

TEST(CollectMetadataChars, RemovesControlsWhateverTheLength) {
  EXPECT_EQ(collect_metadata_chars("Artist\r\n - \x1BTitle"), "Artist - Title");
  EXPECT_EQ(collect_metadata_chars(repeat("ж", 1000)), repeat("ж", 1000));
}

TEST(CollectKeyText, RemovesEveryWhiteSpaceCharacter) {
  EXPECT_EQ(collect_key_text(" 8 A "), "8A");
  EXPECT_EQ(collect_key_text("C\xE3\x80\x80#\xC2\xA0m"), "C#m");  // U+3000, U+00A0
  EXPECT_EQ(collect_key_text("\t\n\v\f\r\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80x"), "x");
  EXPECT_EQ(collect_key_text("A\xE2\x80\x8B"
                             "B"),
            "A\xE2\x80\x8B"
            "B");  // U+200B is not White_Space
}

TEST(TrimWhiteSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\xA0\xC2\x85x\xE2\x80\xAF"), "x");  // U+3000, U+00A0, U+0085, U+202F
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBF x"), "\xEF\xBB\xBF x");                // U+FEFF is not White_Space
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");                                  // a malformed byte is kept
  EXPECT_EQ(trim_white_space(" \u3000 "), "");
}

TEST(CompareTextCi, OrdersByLowerCaseFormThenBytes) {
  EXPECT_TRUE(compare_text_ci("apple", "Zebra"));
  EXPECT_FALSE(compare_text_ci("Zebra", "apple"));
  EXPECT_TRUE(compare_text_ci("abc", "abcd"));  // a prefix comes first
  EXPECT_FALSE(compare_text_ci("ABC", "abc"));
  EXPECT_FALSE(compare_text_ci("abc", "ABC"));
  EXPECT_TRUE(compare_text_ci("Ярослав", "ёж"));  // "я" is U+044F, "ё" U+0451
  EXPECT_TRUE(compare_text_ci("Ёж", "ЯРОСЛАВ") == false);
  // Full lower-casing: final sigma and characters that grow.
  EXPECT_EQ(lower_case_text("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(lower_case_text("\xC4\xB0"), "i\xCC\x87");  // U+0130 becomes two characters
  // Equal lower-case forms keep their input order in a stable sort.
  std::vector<std::string> names = {"b", "Ab", "aB", "a", "AB"};
  std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return compare_text_ci(x, y); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Ab", "aB", "AB", "b"}));
}

TEST(CompareDirectoryEntries, PutsFoldersFirstThenNames) {
  std::vector<DirectoryEntry> entries = {
      {"b.mp3", "/b.mp3", false}, {"zeta", "/zeta", true}, {"A.mp3", "/A.mp3", false}, {"alpha", "/alpha", true}};
  std::stable_sort(entries.begin(), entries.end(), compare_directory_entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "zeta", "A.mp3", "b.mp3"}));
  EXPECT_TRUE(compare_directory_entries({"z", "/z", true}, {"a", "/a", false}));
  EXPECT_FALSE(compare_directory_entries({"a", "/a", false}, {"z", "/z", true}));
}

TEST(CompareCaptureTargets, ComparesExecutableTitleAndPid) {
  const ProcessTarget upper{
      20,
      0,
      "Player.EXE",
      "Song",
  };
  const ProcessTarget lower{10, 0, "player.exe", "Song"};
  EXPECT_TRUE(compare_capture_targets(lower, upper));  // same name in other case, same title: by pid
  EXPECT_FALSE(compare_capture_targets(upper, lower));
  const ProcessTarget capital_b{1, 0, "app.exe", "Beta"};
  const ProcessTarget small_a{2, 0, "app.exe", "alpha"};
  EXPECT_TRUE(compare_capture_targets(capital_b, small_a));  // titles by bytes, not letters
  EXPECT_TRUE(compare_capture_targets({9, 0, "a.exe", "z"}, {1, 0, "B.exe", "a"}));
  EXPECT_FALSE(compare_capture_targets(lower, lower));
}

}  // namespace
}  // namespace vz
