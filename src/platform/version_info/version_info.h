// The version information of a program file: the note with owner "Velvicast" and type 1 in the
// program's PT_NOTE segments. Its descriptor: signature 0xFEEF04BD (32 bits), file type (32 bits, 1 for a
// program), the file version as four 16-bit numbers (major, minor, patch, build), then the product name
// as UTF-8 up to a zero byte. All numbers little-endian.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vz::version_info {

inline constexpr const char* kNoteOwner = "Velvicast";
inline constexpr uint32_t kNoteType = 1;
inline constexpr uint32_t kSignature = 0xFEEF04BDu;
inline constexpr size_t kFixedSize = 16;  // signature, file type, version

// The descriptor bytes of the file's version note; none when the file has no such note or libelf
// cannot read the file as ELF; the errno when the file cannot be opened.
std::variant<std::optional<std::string>, int> read_version_note(const std::filesystem::path& file);

}  // namespace vz::version_info
