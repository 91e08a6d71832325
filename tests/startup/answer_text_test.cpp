// The text in which a command's answer reaches the page from a script message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/shell/answer_text.h"

namespace vz {
namespace {

using nlohmann::json;

bool all_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Every case of a JSON string's escapes and of UTF-8: quotes, backslashes, each control character,
// DEL, two- three- and four-byte characters, the line and paragraph separators, a byte-order mark, the
// ends of the basic plane and of Unicode.
std::string every_case() {
  std::string s = "\xEF\xBB\xBF\"q\" \\b\\ /";
  for (char c = 0; c < 0x20; ++c) s += c;
  s += "\x7F Трек \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x8E\x99 \xEF\xBF\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF end";
  return s;
}

TEST(ScriptAnswer, ReadsAsTheSameValuesAsThePlainAnswer) {
  const std::string mixed = every_case();
  const std::string cyrillic = "Радиостанция «Эфир» — вечерний выпуск";
  struct Case {
    const char* what;
    bool ok;
    std::string text;  // the command's JSON text, or the error message
    bool escaped;      // whether the script answer is all ASCII
  };
  const std::vector<Case> cases = {
      {"a text with every case", true, json(mixed).dump(), true},
      {"the same text many times over", true, json(std::string(40000, 'x') + mixed + mixed).dump(), true},
      {"an object with texts", true, json({{"b", mixed}, {"a", {1, "Ж", nullptr}}}).dump(), true},
      {"ASCII only", true, R"({"z":1,"a":"plain"})", true},
      {"no value", true, "", true},
      {"an error message", false, "invalid args `contents` for command `write_project_file`: «Ж» expected", true},
      // Mostly outside ASCII: the escapes would be longer than the text in UTF-16, so it goes as it is.
      {"a text of Cyrillic letters", true, json(cyrillic).dump(), false},
      {"an error of Cyrillic letters", false, cyrillic, false},
  };
  for (const Case& c : cases) {
    const std::string plain = answer_wire(c.ok, c.text);
    const std::string script = script_answer_wire(c.ok, c.text);
    const json expected = json::parse(plain);
    EXPECT_EQ(json::parse(script), expected) << c.what;
    EXPECT_EQ(all_ascii(script), c.escaped) << c.what << ": " << script.substr(0, 200);
    if (!c.escaped) {
      EXPECT_EQ(script, plain) << c.what;
    }
  }
  // The values themselves, with the key order of the command's text.
  EXPECT_EQ(json::parse(script_answer_wire(true, json(mixed).dump()))["ok"].get<std::string>(), mixed);
  EXPECT_EQ(script_answer_wire(true, R"({"z":"Ж","a":1})"), R"({"ok":{"z":"\u0416","a":1}})");
  EXPECT_EQ(script_answer_wire(true, "\"on air \xF0\x9F\x8E\x99 now\""), R"({"ok":"on air \ud83c\udf99 now"})");
  EXPECT_EQ(script_answer_wire(true, ""), R"({"ok":null})");
}

TEST(ScriptAnswer, LeavesATextThatIsNotUtf8AsThePlainAnswerHasIt) {
  for (const std::string& text : {std::string("\"a\xC3(b Ж\""), std::string("\"Ж\xED\xA0\x80\""),
                                  std::string("\"Ж\xF0\x9F\x8E\""), std::string("\"\xC0\xAF Ж\"")})
    EXPECT_EQ(script_answer_wire(true, text), answer_wire(true, text));
}

}  // namespace
}  // namespace vz
