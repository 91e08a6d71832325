// The installer download: the accepted candidate's program file fetched into memory with progress,
// then validated against the announced version.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/result.h"

namespace vz::updater {

inline constexpr uint64_t kDownloadLimit = 268'435'456;  // 256 MiB

// Told after every block: the bytes received so far and the announced length (none when not announced).
using DownloadProgress = std::function<void(uint64_t downloaded, std::optional<uint64_t> total)>;

// The blocking download of `url` for the announced `version`: the validated bytes or the error text.
Result<std::string> download_studio_update(const std::string& version, const std::string& url,
                                           const DownloadProgress& progress);

// A body read that failed: UPD-DOWNLOAD-TIMEOUT when its time ran out, else UPD-DOWNLOAD-INCOMPLETE.
std::string map_update_read_error(bool timed_out);

}  // namespace vz::updater
