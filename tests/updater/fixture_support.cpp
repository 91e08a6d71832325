/*
 * Derives test downloads from one real program by changing bytes in memory. The editors take the
 * bytes by value and return a copy of the same length, so no offset in the file moves and edits
 * can be chained. The note editors find their place through note_desc_offset, while the segment
 * editors go through each_segment, which writes every program header back after the change. The
 * input has to be a complete 64-bit ELF file in the host's byte order, because its headers are
 * copied straight into the structs of elf.h.
 */
#include "fixture_support.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vz::test {

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string fixture_program() { return read_bytes(VZ_UPDATE_FIXTURE_PROGRAM); }

size_t note_desc_offset(const std::string& bytes) {
  // The note as the loader sees it: in a PT_NOTE segment (debug information may hold a copy of its bytes).
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_NOTE) continue;
    const size_t align = ph.p_align == 8 ? 8 : 4;
    size_t at = ph.p_offset;
    while (at + 12 <= ph.p_offset + ph.p_filesz) {
      // The sizes of the name and of the descriptor, then the type.
      uint32_t nh[3];
      std::memcpy(nh, bytes.data() + at, sizeof nh);
      const size_t name_at = at + 12;
      // The name is padded to the alignment: 10 bytes at alignment 4 take 12, so the descriptor
      // starts 24 bytes after the note.
      const size_t desc_at = name_at + ((nh[0] + align - 1) / align) * align;
      // The ten bytes include the zero that ends the name; the explicit length keeps it in the
      // std::string.
      if (nh[0] == 10 && nh[2] == 1 && bytes.compare(name_at, 10, std::string("Velvicast\0", 10)) == 0) return desc_at;
      at = desc_at + ((nh[1] + align - 1) / align) * align;
    }
  }
  throw std::runtime_error("no version note");
}

std::string with_note_version(std::string bytes, uint16_t major, uint16_t minor, uint16_t patch, uint16_t build) {
  const size_t at = note_desc_offset(bytes) + 8;
  const uint16_t v[4] = {major, minor, patch, build};
  for (int i = 0; i < 4; ++i) {
    // Low byte first: 258 is stored as 02 01.
    bytes[at + 2 * i] = static_cast<char>(v[i] & 0xFF);
    bytes[at + 2 * i + 1] = static_cast<char>(v[i] >> 8);
  }
  return bytes;
}

std::string with_note_product(std::string bytes, const std::string& name) {
  const size_t at = note_desc_offset(bytes) + 16;
  if (name.size() > 19) throw std::runtime_error("product name too long for the note");
  // Covers the fixture's 16-character name and its final zero, so a shorter name leaves no old
  // letters behind.
  std::memset(bytes.data() + at, 0, 17);
  std::memcpy(bytes.data() + at, name.data(), name.size());
  return bytes;
}

std::string as_32_bit(std::string bytes) {
  // Only the class byte changes; the headers keep their 64-bit layout.
  bytes[EI_CLASS] = ELFCLASS32;
  return bytes;
}

namespace {
template <class F>
void each_segment(std::string& bytes, F&& f) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    const size_t at = eh.e_phoff + i * sizeof ph;
    std::memcpy(&ph, bytes.data() + at, sizeof ph);
    // `f` works on a copy of the header and may also change bytes elsewhere in the file, but must
    // not resize it.
    f(ph);
    std::memcpy(bytes.data() + at, &ph, sizeof ph);
  }
}
}  // namespace

std::string as_shared_library(std::string bytes) {
  each_segment(bytes, [](Elf64_Phdr& ph) {
    // A PT_NULL entry is ignored, so the table keeps its length and the path's bytes can stay.
    if (ph.p_type == PT_INTERP) ph.p_type = PT_NULL;
  });
  return bytes;
}

std::string with_missing_interpreter(std::string bytes) {
  each_segment(bytes, [&](Elf64_Phdr& ph) {
    if (ph.p_type != PT_INTERP) return;
    // Same length, one letter changed: "/lib64/ld-linux-x86-64.so.2" → "/lib64/ld-linux-x86-64.so.9".
    char& last = bytes[ph.p_offset + ph.p_filesz - 2];
    // The segment's size includes the final zero: of 28 bytes, index 26 is the last visible
    // character.
    last = '9';
  });
  return bytes;
}

}  // namespace vz::test
