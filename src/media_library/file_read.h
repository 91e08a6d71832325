// Reading a whole small text file without ever blocking on a FIFO or a device.
#pragma once

#include <cstdint>
#include <string>

namespace vz::media_library {

struct FileRead {
  enum class Failure { None, Open, Read };
  Failure failure = Failure::None;
  std::string error;  // the system's error text when failed
  std::string bytes;  // at most cap + 1 bytes
};

// Opens `path` (links followed) and reads at most `cap` + 1 bytes. Only a regular file is read: a folder
// fails to read as the system says ("Is a directory"), other special files with "not a regular file".
FileRead read_file_capped(const std::string& path, uint64_t cap);

}  // namespace vz::media_library
