// The self-updater's error texts: "[CODE] message" from the update error catalog, with detail lines
// ("\nHTTP: ", "\nWindows: " with the system's error number, "\nExpected: " and "\nActual: ").
// Every failure of the updater is one such text; an unknown code reads as UPD-UNKNOWN.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::updater {

// The failure of a file, folder or process operation: the system's error number when the system
// reported one, and its kind.
struct FileError {
  std::optional<int> os_error;  // errno
  bool permission_denied = false;
  bool timed_out = false;
  // From an errno value: the number, and permission denied for EACCES, EPERM and EROFS.
  static FileError from_errno(int error);
};

// The catalog's message of `code`; none when the catalog does not hold it.
std::optional<std::string> catalog_message(std::string_view code);
// Number of codes in the catalog (41).
size_t catalog_size();

// "[" code "] " message; a code the catalog does not hold becomes UPD-UNKNOWN.
std::string update_error(std::string_view code);
// A file error under the step's code: a full disk turns the writing codes into UPD-DISK-FULL, a
// refused replacement names why (UPD-REPLACE-LOCKED / UPD-REPLACE-ACCESS); the system's error number
// follows as the "\nWindows: " line whenever the system gave one.
std::string update_file_error(const FileError& error, std::string_view code);
// `code` with the "\nHTTP: " line.
std::string download_http_error(std::string_view code, uint16_t status);
// UPD-FILE-VERSION with the announced (three numbers) and found (four numbers) versions.
std::string file_version_error(const std::array<uint16_t, 3>& expected, const std::array<uint16_t, 4>& actual);

// The code between the brackets of an error text ("" when the text has none).
std::string_view error_code_of(std::string_view text);

}  // namespace vz::updater
