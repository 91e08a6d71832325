/*
 * Checks, normalises and encodes the texts that go into requests. The Unicode rules first decode
 * the whole text with code_points, work on code points and write UTF-8 back with append_utf8. The
 * login rule and the two URL encodings work on single bytes instead, and both encodings share
 * encode_bytes.
 */
#include "service/station_text.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace vz::service {
namespace {

// Spelled out as ranges so that the answer does not depend on the C locale, as isalnum would.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

// Decodes UTF-8 into code points; an invalid sequence becomes U+FFFD.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // A malformed sequence becomes a visible character that is neither white space nor control, so
    // it survives trimming and splitting.
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  // Four bytes is the longest UTF-8 form; a value U8_APPEND cannot encode adds nothing.
  uint8_t buf[4];
  int32_t len = 0;
  UBool err = false;
  U8_APPEND(buf, len, 4, c, err);
  if (!err) out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

// The form variant differs in three characters: space becomes "+", "*" stays and "~" is escaped.
std::string encode_bytes(std::string_view text, bool form) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The byte must be unsigned so that c >> 4 stays within 0 to 15. "é" is the bytes C3 A9 and
  // becomes "%C3%A9".
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || (!form && c == '~') || (form && c == '*')) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

bool is_plain_station_login(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text)
    if (!(ascii_alnum(c) || c == '-' || c == '_')) return false;
  return true;
}

std::optional<std::string> validate_station_login(std::string_view text) {
  std::vector<UChar32> cps = code_points(text);
  size_t b = 0, e = cps.size();
  while (b < e && u_isUWhiteSpace(cps[b])) ++b;
  while (e > b && u_isUWhiteSpace(cps[e - 1])) --e;
  std::string trimmed;
  for (size_t i = b; i < e; ++i) append_utf8(trimmed, cps[i]);
  // The length limit applies after trimming, so surrounding white space does not use up the 64
  // bytes. A malformed byte has become U+FFFD by now and fails the ASCII test.
  if (!is_plain_station_login(trimmed)) return std::nullopt;
  return trimmed;
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  for (UChar32 c : code_points(text)) {
    if (u_isUWhiteSpace(c)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // collected.
      piece.clear();
    } else {
      append_utf8(piece, c);
    }
  }
  // The last piece has no white space after it to push it out.
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

bool has_control_char(std::string_view text) {
  for (UChar32 c : code_points(text))
    if (is_control(c)) return true;
  return false;
}

std::string normalize_metadata_text(std::string_view text) {
  std::string out;
  size_t kept = 0;
  bool pending_space = false;
  for (UChar32 c : code_points(text)) {
    // This test comes before the one for white space, so a tab or line break is dropped without
    // leaving a space.
    if (is_control(c)) continue;  // removed, not replaced: words around it join
    if (u_isUWhiteSpace(c)) {
      // White space is only noted here and written once another character follows, so a run
      // becomes one space; a leading run is dropped because out is still empty. " a  b " gives "a
      // b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      // The folded space counts towards the 320 characters too.
      if (kept == 320) break;
      out += ' ';
      ++kept;
      pending_space = false;
    }
    if (kept == 320) break;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Every started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string percent_encode(std::string_view text) { return encode_bytes(text, false); }

std::string form_encode(std::string_view text) { return encode_bytes(text, true); }

}  // namespace vz::service
