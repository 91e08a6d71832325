// The process-wide table of per-file linear gains that every player multiplies its file by.
// Behind its own reader-writer lock; never under a lock of its callers' choosing but after them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace vz {

inline constexpr size_t kMaxFileGainBatch = 50000;
inline constexpr size_t kMaxFileGainEntries = 100000;
inline constexpr size_t kMaxFileGainPathBytes = 8192;

// One correction of a batch.
struct FileGainUpdate {
  std::string path;
  float gain = 1.0f;
  std::optional<uint64_t> file_size;
  std::optional<uint64_t> modified_ms;
};

// Backslashes to slashes, then Unicode lower case.
std::string normalize_gain_key(const std::string& path);

// Applies a batch, all or nothing.
Result<void> set_file_gains(const std::vector<FileGainUpdate>& values);

// The gain for a file being opened: 1.0 without an entry or when the file no longer matches the
// entry's size or modification time.
float lookup_file_gain(const std::string& path);

// For tests: entries held now, and emptying the table.
size_t file_gain_count();
void clear_file_gains_for_tests();

}  // namespace vz
