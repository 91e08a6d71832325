/*
 * Wraps a command's result in a small JSON object by joining strings, without parsing the result.
 * The script variant first counts the characters by kind, compares the size of both forms, and
 * either escapes into one reserved buffer or falls back to the plain form.
 */
#include "platform/shell/answer_text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vz {

namespace {

std::string error_json(const std::string& text) {
  // Broken UTF-8 in a message becomes the replacement character; the default handler would throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// How the characters of a UTF-8 text split: those in ASCII, the other ones of the basic plane, those
// above it; `valid` false for a text that is not well-formed UTF-8.
struct Census {
  size_t ascii = 0, basic = 0, astral = 0;
  bool valid = true;
};

Census census_of(std::string_view s) {
  Census c;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t n = static_cast<int64_t>(s.size());
  int64_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++c.ascii;
      ++i;
      continue;
    }
    UChar32 cp = 0;
    // Moves `i` past the character and makes `cp` negative when the bytes are ill-formed.
    U8_NEXT(p, i, n, cp);
    if (cp < 0) {
      c.valid = false;
      return c;
    }
    ++(cp > 0xFFFF ? c.astral : c.basic);
  }
  return c;
}

void append_escape(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e[6] = {'\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                     kHex[unit & 15]};
  out.append(e, sizeof e);
}

// `s` (well-formed UTF-8) with every character outside ASCII as its JSON escape, appended to `out`.
void append_ascii(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t n = static_cast<int64_t>(s.size());
  int64_t i = 0;
  while (i < n) {
    int64_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    out.append(s.data() + i, static_cast<size_t>(run - i));
    i = run;
    if (i >= n) break;
    UChar32 cp = 0;
    U8_NEXT(p, i, n, cp);
    if (cp > 0xFFFF) {
      append_escape(out, U16_LEAD(cp));
      append_escape(out, U16_TRAIL(cp));
    } else {
      append_escape(out, static_cast<uint32_t>(cp));
    }
  }
}

}  // namespace

std::string answer_wire(bool ok, const std::string& text) {
  const std::string_view prefix = ok ? "{\"ok\":" : "{\"err\":";
  const std::string err = ok ? std::string() : error_json(text);
  // A successful text goes in as it stands, so it must already be JSON.
  const std::string_view body = ok ? (text.empty() ? std::string_view("null") : std::string_view(text)) : err;
  std::string out;
  out.reserve(prefix.size() + body.size() + 1);
  out.append(prefix).append(body).push_back('}');
  return out;
}

std::string script_answer_wire(bool ok, const std::string& text) {
  const std::string err = ok ? std::string() : error_json(text);
  const std::string_view body = ok ? std::string_view(text) : err;
  const Census c = census_of(body);
  // An empty text also ends here, and answer_wire writes null for it.
  if (!c.valid || c.basic + c.astral == 0) return answer_wire(ok, text);
  const size_t escaped = c.ascii + 6 * c.basic + 12 * c.astral;
  const size_t utf16 = 2 * (c.ascii + c.basic + 2 * c.astral);
  // Ten ASCII characters and one from the basic plane make 16 bytes against 22, so they are
  // escaped; two and three make 20 against 10, so they stay plain. A tie is escaped.
  if (escaped > utf16) return answer_wire(ok, text);
  const std::string_view prefix = ok ? "{\"ok\":" : "{\"err\":";
  std::string out;
  out.reserve(prefix.size() + escaped + 1);
  out.append(prefix);
  // JSON allows characters outside ASCII only inside strings, where an escape means the same, so
  // the whole body can be converted without parsing it.
  append_ascii(out, body);
  out.push_back('}');
  return out;
}

}  // namespace vz
