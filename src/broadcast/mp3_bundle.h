// The MP3 encoder component that the program carries inside itself (generated at build time).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace vz {

// The bytes of the component's shared library as built with this program.
std::span<const std::uint8_t> bundled_mp3_component();
// Their SHA-256, 64 lower-case hexadecimal digits.
std::string_view bundled_mp3_component_sha256();

}  // namespace vz
