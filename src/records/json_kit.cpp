/*
 * Holds the parts of the JSON kit that need no templates: the wording of refusals, the depth
 * check, and the writer's float and string output. The throw functions build their message from
 * describe_unexpected or quoted_part and end in a JsonReadError. The writer's functions append to
 * one buffer, and each value first calls comma(), which relies on the state left by the previous
 * call.
 */
#include "records/json_kit.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace vz {

namespace {

// Shortest text that reads back to the same value, with ".0" added to a whole number.
template <class F>
void append_float(std::string& out, F f) {
  // The shortest form of a float or double fits well within 64 bytes, so the conversion's error
  // code is not consulted.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out += text;
  // 1.0 comes out as "1" and becomes "1.0", while "1e+30" already has an exponent and stays.
  // Callers that write JSON must keep infinities and NaN away, since their text would get ".0"
  // too.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

std::string float_text(double d) {
  std::string s;
  append_float(s, d);
  return s;
}

// A refused text is quoted by its first kQuotedTextLimit characters at most, then "…": an answer never
// grows with the size of a wrong argument.
constexpr int64_t kQuotedTextLimit = 64;
std::string quoted_part(std::string_view text) {
  int64_t i = 0;
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t chars = 0; i < n && chars < kQuotedTextLimit; ++chars) {
    UChar32 c;
    // Advances by a whole UTF-8 sequence, so the cut never splits a character; an ill-formed
    // sequence counts as one.
    U8_NEXT(text.data(), i, n, c);
  }
  // A text of exactly 64 characters ends here whole; one of 65 keeps 64 and gets the ellipsis.
  if (i >= n) return std::string(text);
  return std::string(text.substr(0, static_cast<size_t>(i))) + "…";
}

}  // namespace

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string:
      // Dumping through Json adds the quotes and escapes, and the replace handler keeps ill-formed
      // UTF-8 from throwing in place of the intended refusal.
      return "string " +
             Json(quoted_part(v.get_ref<const std::string&>())).dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void throw_invalid_type(const Json& v, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

void throw_invalid_value(const Json& v, std::string_view expected) {
  throw JsonReadError("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

void throw_invalid_value_text(std::string_view unexpected, std::string_view expected) {
  throw JsonReadError("invalid value: " + std::string(unexpected) + ", expected " + std::string(expected));
}

void throw_unknown_variant(std::string_view got, const std::vector<std::string_view>& names) {
  const std::string shown = quoted_part(got);
  std::string msg = "unknown variant `" + shown + "`, expected ";
  if (names.empty()) {
    msg = "unknown variant `" + shown + "`, there are no variants";
  } else if (names.size() == 1) {
    msg += "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    msg += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    msg += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
  }
  throw JsonReadError(msg);
}

namespace detail {
uint64_t read_u64_text(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  const std::string& s = v.get_ref<const std::string&>();
  uint64_t out = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars takes no sign or space for an unsigned type and reports overflow in `ec`. The
  // pointer test refuses trailing characters: "12a" stops after 2 digits.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw_invalid_value(v, "an unsigned 64-bit integer in decimal");
  return out;
}
}  // namespace detail

void JsonWriter::value(float f) {
  comma();
  // JSON has no text for infinity or NaN. The comma is already written, so null takes the value's
  // place correctly.
  if (!std::isfinite(f)) {
    out_ += "null";
    return;
  }
  append_float(out_, f);
}

void JsonWriter::value(double d) {
  comma();
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  append_float(out_, d);
}

// Keeps its own stack of open containers, one entry per level and never more than `limit`. With a
// limit of 2, [[1]] gives false and [[[1]]] gives true; with 0, even an empty array exceeds it.
bool nesting_exceeds(const Json& v, size_t limit) {
  struct Level {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Level> path;
  // Returns false only when a container would go beyond the limit; scalars take no level.
  auto enter = [&](const Json& j) {
    if (!j.is_structured()) return true;
    if (path.size() >= limit) return false;
    path.push_back({&j, j.cbegin()});
    return true;
  };
  if (!enter(v)) return true;
  while (!path.empty()) {
    Level& top = path.back();
    if (top.next == top.container->cend()) {
      path.pop_back();
      continue;
    }
    const Json& child = *top.next;
    // Must come before enter(): its push_back may reallocate `path` and leave `top` dangling.
    // `child` refers into the document and stays valid.
    ++top.next;
    if (!enter(child)) return true;
  }
  return false;
}

void JsonWriter::write_string(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  // A long text (a whole file) gets its room at once, with some for its escapes, instead of being copied
  // over each time the output doubles.
  if (const size_t room = s.size() + s.size() / 4 + 2; s.size() >= 4096 && out_.capacity() - out_.size() < room)
    out_.reserve(std::max(out_.capacity() * 2, out_.size() + room));
  out_ += '"';
  // Start of the bytes not yet copied. Plain text is appended in whole runs, and each escape or
  // replacement first flushes the run before it.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      default:
        break;
    }
    if (c >= 0x80) {
      // Text from outside (file names, echoed requests) may hold any bytes; every ill-formed sequence
      // becomes U+FFFD so that the answer stays valid UTF-8.
      const size_t start = i;
      int64_t at = static_cast<int64_t>(i);
      UChar32 cp = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int64_t>(s.size()), cp);
      // One step back, because the loop's ++i then lands on the byte after the sequence.
      i = static_cast<size_t>(at) - 1;
      if (cp >= 0) continue;
      out_.append(s.data() + run, start - run);
      run = i + 1;
      out_ += "\xEF\xBF\xBD";
      continue;
    }
    if (esc == nullptr && c >= 0x20) continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out_ += esc;
    } else {
      out_ += "\\u00";
      out_ += hex[c >> 4];
      out_ += hex[c & 15];
    }
  }
  // Flushes the tail, which is the entire text when nothing needed escaping.
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
}

}  // namespace vz
