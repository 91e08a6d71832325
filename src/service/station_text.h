// Text rules of the station's account and of requests to the service and the LIVE servers: the station
// login check, the now-playing normaliser, Unicode whitespace and control characters, and the encodings.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::service {

inline constexpr const char* kBadLoginText = "Некорректный логин станции";

// Trims Unicode whitespace; the rest must be 1 to 64 bytes of ASCII letters, digits, "-" and "_".
// Answers the trimmed login, or none (the message is kBadLoginText).
std::optional<std::string> validate_station_login(std::string_view text);
// The untrimmed rule of the PRO API check.
bool is_plain_station_login(std::string_view text);

// Control characters dropped (U+0000..U+001F, U+007F..U+009F), whitespace runs folded to one space,
// ends trimmed, at most 320 characters kept.
std::string normalize_metadata_text(std::string_view text);

// Splits at Unicode whitespace; empty pieces dropped.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// True when the text holds a code point U+0000..U+001F or U+007F..U+009F.
bool has_control_char(std::string_view text);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);
// UTF-8 bytes; letters, digits, "-", ".", "_", "~" kept, every other byte "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);
// application/x-www-form-urlencoded: like percent_encode, but a space becomes "+" and "*" stays.
std::string form_encode(std::string_view text);

}  // namespace vz::service
