// Validation of a downloaded program before it may replace the running one: a 64-bit little-endian
// x86-64 ELF program (an executable with an interpreter, or a static one; no shared library) whose tables
// lie inside the file, carrying the version note of this product with exactly the announced version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace vz::updater {

inline constexpr uint64_t kProgramSizeLimit = 268'435'456;  // 256 MiB
inline constexpr const char* kProductName = "Velvicast Zodudu";

// The structure rules alone, on the bytes in memory; true when they all hold.
bool elf_structure_valid(std::string_view bytes);

// Every rule, in order: the announced version (UPD-CHECK-VERSION), the structure (UPD-FILE-INVALID), a
// temporary copy for the version reader (UPD-TEMP-WRITE), the version note (UPD-FILE-METADATA), the file
// version (UPD-FILE-VERSION) and the product name (UPD-FILE-PRODUCT). Ok when the program passes.
Result<void> validate_update_executable(std::string_view bytes, std::string_view announced_version);

}  // namespace vz::updater
