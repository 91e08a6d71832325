// Downloads for the updater's tests, made from a real program with the version note: the bytes as
// built, and copies with one thing changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vz::test {

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// The fixture program (note 1.0.1.0, product "Velvicast Zodudu").
std::string fixture_program();

// Offset of the note's descriptor (the signature) in the bytes; throws when there is none.
size_t note_desc_offset(const std::string& bytes);
// The note's four-part file version set to these numbers.
std::string with_note_version(std::string bytes, uint16_t major, uint16_t minor, uint16_t patch, uint16_t build);
// The note's product name replaced by `name` (at most 19 bytes).
std::string with_note_product(std::string bytes, const std::string& name);
// ELF class 32-bit.
std::string as_32_bit(std::string bytes);
// The interpreter segment taken out: a position-independent file without one is a shared library.
std::string as_shared_library(std::string bytes);
// The program's interpreter path changed to one that does not exist: valid, but it cannot start.
std::string with_missing_interpreter(std::string bytes);

}  // namespace vz::test
