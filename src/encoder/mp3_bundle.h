// The MP3 encoder component and its licence documents, carried inside the program (generated at build time).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace vz {

// The bytes of the component's shared library as built with this program.
std::span<const std::uint8_t> bundled_mp3_component();
// Their SHA-256, 64 lower-case hexadecimal digits.
std::string_view bundled_mp3_component_sha256();

// The component's licence documents, in their fixed order (notices, GPL-3.0, LGPL-3.0, LAME's licence,
// the component notice, the application terms).
struct BundledDocument {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};
std::span<const BundledDocument> bundled_mp3_licenses();

}  // namespace vz
