/*
 * Converts between the raw bytes of file names and text that is well-formed UTF-8. The three
 * public functions share one walk over the input, which hands over each character or ill-formed
 * sequence with its own bytes, and they differ only in what they append for it. Ordinary
 * characters are copied byte for byte.
 */
#include "platform/core/path_text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace vz {
namespace {

// The range has 128 code points, one for each byte value from 0x80 to 0xFF.
constexpr UChar32 kCarriedFirst = 0xEF80, kCarriedLast = 0xEFFF;

void append_code_point(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
  (void)error;  // every carried code point is a valid one
  out.append(reinterpret_cast<const char*>(buf), size_t(n));
}

// Calls `each(code point or -1, bytes)` for every well-formed character and every ill-formed sequence.
template <class F>
void walk_utf8(std::string_view s, F&& each) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = int32_t(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past at least one byte and makes c negative on an ill-formed sequence, so
    // the loop ends on any input.
    U8_NEXT(p, i, n, c);
    each(c, s.substr(size_t(start), size_t(i - start)));
  }
}

}  // namespace

std::string path_to_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walk_utf8(bytes, [&](UChar32 c, std::string_view raw) {
    if (c >= 0 && (c < kCarriedFirst || c > kCarriedLast)) {
      out.append(raw);
      return;
    }
    // Byte 0xCF becomes U+EFCF. A name's own U+EF80 (bytes EE BE 80) becomes U+EFEE, U+EFBE,
    // U+EF80; copied unchanged, it would come back as the single byte 0x80.
    for (unsigned char b : raw) {
      if (b < 0x80)
        out += char(b);
      else
        append_code_point(out, kCarriedFirst + (b - 0x80));
    }
  });
  return out;
}

std::string text_to_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(text, [&](UChar32 c, std::string_view raw) {
    if (c >= kCarriedFirst && c <= kCarriedLast)
      out += char(0x80 + (c - kCarriedFirst));
    else
      out.append(raw);
  });
  return out;
}

std::string path_display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(text, [&](UChar32 c, std::string_view raw) {
    if (c < 0 || (c >= kCarriedFirst && c <= kCarriedLast))
      out += "\xEF\xBF\xBD";
    else
      out.append(raw);
  });
  return out;
}

}  // namespace vz
