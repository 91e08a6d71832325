// Size and last-write time of files, and the system's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/result.h"

namespace vz::media {

// The system's message for an error number: "<message> (os error <n>)".
std::string os_error_text(int error_number);

struct FileStamp {
  uint64_t size = 0;
  // Seconds and nanoseconds of the last write since 1970-01-01 00:00 UTC; seconds may be negative.
  int64_t modified_seconds = 0;
  int64_t modified_nanos = 0;
  bool regular = false;
  bool directory = false;
  bool operator==(const FileStamp&) const = default;
};

// stat() of the file a record path names (links followed); the error text when it fails (EINVAL for a name holding U+0000).
Result<FileStamp> stat_file(const std::string& path);

// The last write in Unix milliseconds (whole seconds × 1,000 + nanoseconds ÷ 1,000,000, saturating);
// none before 1970.
std::optional<uint64_t> modified_ms(const FileStamp& stamp);

// Size and last-write milliseconds of a regular file; none for anything else or a time before 1970.
std::optional<std::pair<uint64_t, uint64_t>> file_size_and_mtime(const std::string& path);

}  // namespace vz::media
