// The windows-1251 single-byte encoding as the WHATWG Encoding Standard defines it (every byte maps;
// 0x98 is U+0098, which iconv refuses).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vz::media_library {

// The code point of one byte.
char32_t windows1251_code_point(uint8_t byte);
// The bytes decoded to UTF-8.
std::string decode_windows1251(std::string_view bytes);

}  // namespace vz::media_library
