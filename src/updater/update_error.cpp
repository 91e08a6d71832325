/*
 * Builds the updater's error texts: a code in square brackets, its catalog message and, where
 * known, detail lines with an error number, an HTTP status or versions. The other builders go
 * through one function that looks up the message, and the code can be read back from the finished
 * text, so the bracket form must stay the same on both sides.
 */
#include "updater/update_error.h"

#include <cerrno>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "updater/update_error_catalog.h"

namespace vz::updater {
namespace {

// Parsed once, at the first text built; read-only afterwards.
const std::map<std::string, std::string, std::less<>>& catalog() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // later reads need no lock. The transparent comparison lets a string_view be looked up without
  // copying it.
  static const std::map<std::string, std::string, std::less<>> map = [] {
    std::map<std::string, std::string, std::less<>> m;
    const nlohmann::json parsed = nlohmann::json::parse(kUpdateErrorCatalogJson);
    for (auto it = parsed.begin(); it != parsed.end(); ++it) m.emplace(it.key(), it.value().get<std::string>());
    return m;
  }();
  return map;
}

bool disk_full(int e) { return e == ENOSPC || e == EDQUOT; }
bool locked(int e) { return e == ETXTBSY || e == EBUSY; }
bool access_denied(int e) { return e == EACCES || e == EPERM || e == EROFS; }

}  // namespace

FileError FileError::from_errno(int error) {
  FileError f;
  f.os_error = error;
  f.permission_denied = access_denied(error);
  f.timed_out = error == ETIMEDOUT;
  return f;
}

std::optional<std::string> catalog_message(std::string_view code) {
  const auto& m = catalog();
  auto it = m.find(code);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

size_t catalog_size() { return catalog().size(); }

std::string update_error(std::string_view code) {
  auto message = catalog_message(code);
  if (!message) {
    // The code is replaced together with the message, so an unlisted code does not appear in the
    // text. The catalog must hold UPD-UNKNOWN, because its message is dereferenced below.
    code = "UPD-UNKNOWN";
    message = catalog_message(code);
  }
  std::string text = "[";
  text += code;
  text += "] ";
  text += *message;
  return text;
}

std::string update_file_error(const FileError& error, std::string_view code) {
  std::string_view final_code = code;
  // A full disk is tested first and overrides only the codes of steps that write. ENOSPC turns
  // UPD-BACKUP into UPD-DISK-FULL, but UPD-FILE-METADATA stays as it is. The locked and access
  // codes refine a failed replacement only.
  if (error.os_error && disk_full(*error.os_error)) {
    if (code == "UPD-BACKUP" || code == "UPD-TEMP-WRITE" || code == "UPD-FOLDER-WRITE" || code == "UPD-REPLACE-FAILED")
      final_code = "UPD-DISK-FULL";
  } else if (code == "UPD-REPLACE-FAILED") {
    if (error.os_error && locked(*error.os_error))
      final_code = "UPD-REPLACE-LOCKED";
    else if ((error.os_error && access_denied(*error.os_error)) || error.permission_denied)
      final_code = "UPD-REPLACE-ACCESS";
  }
  std::string text = update_error(final_code);
  if (error.os_error) text += "\nWindows: " + std::to_string(*error.os_error);
  return text;
}

std::string download_http_error(std::string_view code, uint16_t status) {
  return update_error(code) + "\nHTTP: " + std::to_string(status);
}

std::string file_version_error(const std::array<uint16_t, 3>& expected, const std::array<uint16_t, 4>& actual) {
  return update_error("UPD-FILE-VERSION") + "\nExpected: " + std::to_string(expected[0]) + "." +
         std::to_string(expected[1]) + "." + std::to_string(expected[2]) + "\nActual: " + std::to_string(actual[0]) +
         "." + std::to_string(actual[1]) + "." + std::to_string(actual[2]) + "." + std::to_string(actual[3]);
}

// For "[UPD-BACKUP] ..." the bracket closes at index 11, so 10 characters from index 1 are
// returned. The result points into the given text and must not outlive it.
std::string_view error_code_of(std::string_view text) {
  if (text.empty() || text[0] != '[') return {};
  auto close = text.find(']');
  if (close == std::string_view::npos) return {};
  return text.substr(1, close - 1);
}

}  // namespace vz::updater
