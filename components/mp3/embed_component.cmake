# Writes a C++ source holding the bytes of INPUT and their SHA-256 (see src/encoder/mp3_bundle.h).
file(READ "${INPUT}" hex HEX)
file(SHA256 "${INPUT}" digest)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the built MP3 encoder component; do not edit.
#include \"encoder/mp3_bundle.h\"

namespace vz {
namespace {
alignas(16) const std::uint8_t kComponentBytes[${size}] = {
${bytes}
};
}  // namespace

std::span<const std::uint8_t> bundled_mp3_component() { return {kComponentBytes, sizeof kComponentBytes}; }
std::string_view bundled_mp3_component_sha256() { return \"${digest}\"; }
}  // namespace vz
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
