# Writes a C++ source holding the six licence documents of the MP3 component, in their fixed order
# (see src/encoder/mp3_bundle.h).
set(names THIRD_PARTY_NOTICES.md GPL-3.0.txt LGPL-3.0.txt LAME-COPYING.txt MP3-COMPONENT.txt APPLICATION-TERMS.txt)
set(arrays "")
set(rows "")
set(index 0)
foreach(name ${names})
  file(READ "${LICENSE_DIR}/${name}" hex HEX)
  file(SIZE "${LICENSE_DIR}/${name}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t kDoc${index}[${size}] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"${name}\", {kDoc${index}, sizeof kDoc${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from components/mp3/licenses; do not edit.
#include \"encoder/mp3_bundle.h\"

namespace vz {
namespace {
${arrays}
const BundledDocument kDocuments[] = {
${rows}};
}  // namespace

std::span<const BundledDocument> bundled_mp3_licenses() { return kDocuments; }
}  // namespace vz
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
