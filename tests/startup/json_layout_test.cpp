// Compact JSON laid out with two-space indentation must be the very text the page's JSON.stringify(value,
// null, 2) writes: the web view's own script engine writes both forms of each value here.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "platform/shell/json_layout.h"

namespace vz {
namespace {

struct Forms {
  std::string compact, indented;
};

// JSON.stringify(value) and JSON.stringify(value, null, 2) of the script expression `value`.
Forms forms_of(JSCContext* context, const std::string& value) {
  const std::string script =
      "(() => { const v = (" + value + "); return [JSON.stringify(v), JSON.stringify(v, null, 2)]; })()";
  JSCValue* pair = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  auto member = [&](unsigned i) {
    JSCValue* v = jsc_value_object_get_property_at_index(pair, i);
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string s(data, size);
    g_bytes_unref(bytes);
    g_object_unref(v);
    return s;
  };
  Forms f{member(0), member(1)};
  g_object_unref(pair);
  return f;
}

TEST(JsonLayout, LaysOutEveryValueAsTheScriptEngineIndentsIt) {
  JSCContext* context = jsc_context_new();
  const std::vector<std::string> values = {
      "1",
      "-0",
      "1e21",
      "0.1 + 0.2",
      "true",
      "null",
      "'text'",
      "{}",
      "[]",
      "[[]]",
      "{a: {}}",
      "[{}, [], {}]",
      "{a: 1, b: [1, 2, {c: null}], d: {e: {f: []}}}",
      // What looks like structure inside strings stays as it is.
      R"({'{"k": [1,2]}': '[{,:}]', 'q': '"\\', 'e': '\n\t\u0001\u001f\u007f'})",
      R"({path: '/home/radio/Музыка/Трек 1.mp3', title: 'Песня «Эфир» — 🎙', sep: '\u2028\u2029', bom: '\ufeff'})",
      "{lone: '\\ud800', tail: '\\udfff x'}",
      "Array.from({length: 30}, (_, i) => ({id: 'media-' + i, tags: i % 3 ? [] : ['Хит', 'Ночь'], n: i / 7}))",
      // A project as the studio saves it, with an empty and a filled list side by side.
      "{version: 2, cartLayoutVersion: 1, savedAt: '2024-05-01T10:00:00.000Z', stationName: 'Радио', playlist: [],"
      " schedule: [{id: 's', weekdays: [1, 2]}], cartPads: [], mediaLibrary: [{id: 'm', lufs: -14.2}]}",
  };
  for (const auto& value : values) {
    const Forms f = forms_of(context, value);
    const auto laid_out = indented_json(f.compact);
    ASSERT_TRUE(laid_out.has_value()) << value << " => " << f.compact;
    EXPECT_EQ(*laid_out, f.indented) << value;
  }
  g_object_unref(context);
}

TEST(JsonLayout, RefusesTextThatIsNotCompactJson) {
  for (const char* text : {"", " 1", "1 ", "{\"a\": 1}", "[1, 2]", "{", "[1,2", "[1}", "{\"a\":1]", "{1:2}", "{\"a\"1}",
                           "{\"a\":}", "[1,]", "\"open", "\"a\\", "[\"a\nb\"]", "1}", "{}{}", "[],"})
    EXPECT_FALSE(indented_json(text).has_value()) << text;
}

}  // namespace
}  // namespace vz
