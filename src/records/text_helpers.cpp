/*
 * Cleans UTF-8 texts and orders list entries. The cleaners pass a callback to one shared walker,
 * for_each_char, which hands over each character with its own bytes, so the output is copied from
 * the input and not re-encoded. The trimmer walks inward from both ends by itself. The orderings
 * go through lower_case_text, which converts to UTF-16 and back, and then compare bytes.
 */
#include "records/text_helpers.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace vz {

namespace {

// Walks the characters of a UTF-8 text; `fn(code_point, bytes)` returns false to stop. A malformed
// sequence is handed over as code point -1 with its bytes.
template <class F>
void for_each_char(std::string_view text, F&& fn) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    // U8_NEXT moves i past the whole sequence, so start and i frame one character: for a leading
    // "é" they are 0 and 2, and the callback gets both bytes.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (!fn(c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)))) return;
  }
}

// A malformed sequence arrives as -1 and must not reach u_charType; it counts as no control
// character, so the cleaners keep its bytes.
bool is_control(UChar32 c) { return c >= 0 && u_charType(c) == U_CONTROL_CHAR; }

bool less_bytes(std::string_view a, std::string_view b) {
  // std::string_view compares through char_traits<char>, which compares as unsigned char.
  return a.compare(b) < 0;
}

}  // namespace

std::string strip_control_chars(std::string_view text, size_t max_chars) {
  std::string out;
  size_t count = 0;
  // The callback appends before it tests the limit, so without this exit a limit of 0 would still
  // let one character through.
  if (max_chars == 0) return out;
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_control(c)) return true;
    out += bytes;
    // Only kept characters reach this count. With a limit of 2, "a", tab, "b", "c" gives "ab": the
    // tab returns earlier and "b" ends the walk.
    return ++count < max_chars;
  });
  return out;
}

std::string strip_html_markup(std::string_view text, size_t max_chars) {
  std::string out;
  size_t count = 0;
  bool inside = false;
  if (max_chars == 0) return out;
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    // A second "<" inside markup just sets the flag again, and the first ">" clears it: "a<b<c>d"
    // becomes "ad".
    if (c == '<') {
      inside = true;
      return true;
    }
    if (c == '>') {
      inside = false;
      return true;
    }
    if (inside || is_control(c)) return true;
    out += bytes;
    return ++count < max_chars;
  });
  return out;
}

std::string collect_text_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  size_t end = 0;
  if (max_chars == 0) return {};
  for_each_char(text, [&](UChar32, std::string_view bytes) {
    // The bytes are a view into the text, so the pointer difference is their offset. For "éa" with
    // a limit of 1, end becomes 0 + 2, and the cut falls between characters.
    end = static_cast<size_t>(bytes.data() - text.data()) + bytes.size();
    return ++count < max_chars;
  });
  return std::string(text.substr(0, end));
}

std::string collect_metadata_chars(std::string_view text) {
  std::string out;
  // Characters are only dropped, so the input size is enough room for the result.
  out.reserve(text.size());
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (!is_control(c)) out += bytes;
    return true;
  });
  return out;
}

std::string collect_key_text(std::string_view text) {
  std::string out;
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    // The test for a negative value comes first, so malformed bytes stay in the key and are not
    // looked up as a character.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) out += bytes;
    return true;
  });
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text is. Each end
// moves only once the character there has proved to be white space; a text of nothing but white
// space ends with begin equal to end, an empty view.
std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, end, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // U8_PREV gets begin as its lower bound, so it does not step back into what the first loop
    // removed.
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = i;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// If any conversion step fails, the input comes back unchanged, so the orderings still have a text
// to compare.
std::string lower_case_text(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // UTF-8 never has fewer bytes than UTF-16 has units for the same text, so this buffer fits, with
  // one unit for the terminator.
  std::vector<UChar> src(text.size() + 1);
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &len16, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(text);
  // Full lower-casing can lengthen a text (one character may become several).
  std::vector<UChar> lower(static_cast<size_t>(len16) * 3 + 1);
  err = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(), len16, "", &err);
  // On overflow ICU reports the length it needs. The error code has to be reset before the second
  // call, because ICU functions return at once when handed a failure.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<size_t>(lower_len) + 1);
    err = U_ZERO_ERROR;
    lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(), len16, "", &err);
  }
  if (U_FAILURE(err)) return std::string(text);
  // One UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units. The excess is cut off below.
  std::string out(static_cast<size_t>(lower_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &err);
  if (U_FAILURE(err)) return std::string(text);
  out.resize(static_cast<size_t>(out_len));
  return out;
}

bool compare_text_ci(std::string_view a, std::string_view b) {
  // Both temporary strings live until the end of this expression, so the views less_bytes receives
  // stay valid.
  return less_bytes(lower_case_text(a), lower_case_text(b));
}

bool compare_directory_entries(const DirectoryEntry& a, const DirectoryEntry& b) {
  // Reached only when exactly one entry is a folder, so a.directory is itself the answer: true if
  // a is the folder, false if b is.
  if (a.directory != b.directory) return a.directory;
  return compare_text_ci(a.name, b.name);
}

bool compare_capture_targets(const ProcessTarget& a, const ProcessTarget& b) {
  const std::string la = lower_case_text(a.executableName);
  const std::string lb = lower_case_text(b.executableName);
  // Names that differ only in case count as equal here and fall through to the title, then the
  // pid.
  if (la != lb) return less_bytes(la, lb);
  if (a.windowTitle != b.windowTitle) return less_bytes(a.windowTitle, b.windowTitle);
  return a.pid < b.pid;
}

}  // namespace vz
