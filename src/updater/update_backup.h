// The backup before an update: the user interface's backup document stored, unchanged, as a new file
// "Zodudu-1.0.0-<nanoseconds>.vlvcbackup" in the "before-update" folder of the application data folder,
// flushed to disk before the answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace vz::updater {

inline constexpr uint64_t kBackupLimit = 268'435'456;

// The full path of the new file, or the UPD-BACKUP (or UPD-DISK-FULL) text. `app_data` is the
// application data folder (none: it cannot be found).
Result<std::string> backup_before_update(std::string_view contents,
                                         const std::optional<std::filesystem::path>& app_data);

// True when `contents` is one JSON object with a member "catalog" whose value is an array.
bool backup_document_acceptable(std::string_view contents);

}  // namespace vz::updater
