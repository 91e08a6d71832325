// The update check: the service's version API, the installer address rule and the HTTP set-up that
// the download shares. Both requests send no User-Agent and carry explicit time limits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/http/http_client.h"
#include "records/update_records.h"

namespace vz::updater {

inline constexpr size_t kCheckAnswerLimit = 131'072;
inline constexpr const char* kInstallerPath = "/lib/Velvicast%20Zodudu.exe";
inline constexpr const char* kInstallerBlankPath = "/lib/Velvicast Zodudu.exe";

// The installer address on the service web host (setting VZ_SERVICE_WEB_HOST), "%20" form.
std::string installer_url();
// The version API address.
std::string version_api_url();
// True when `url` is the installer address, in its "%20" form or with a blank in its place.
bool is_installer_url(std::string_view url);

// Time limits (settings VZ_UPDATE_CONNECT_TIMEOUT_MS, VZ_UPDATE_CHECK_TIMEOUT_MS,
// VZ_UPDATE_DOWNLOAD_TIMEOUT_MS, VZ_UPDATE_DOWNLOAD_TOTAL_TIMEOUT_MS): 15 s to connect; the check ends
// within 15 s, whole; the download waits at most 300 s for the answer and for each read of its body, and
// ends within 30 minutes, whole. A server that trickles its answer never holds the updater busy for longer.
std::chrono::milliseconds update_connect_limit();
std::chrono::milliseconds update_check_limit();
std::chrono::milliseconds update_download_limit();
std::chrono::milliseconds update_download_total_limit();

// A request of the updater: no User-Agent, the connect limit, `stall` for the answer and each read, and
// `whole` for the request from its start to its end.
http::Request update_request(std::string url, std::chrono::milliseconds stall, std::chrono::milliseconds whole);

// The blocking check: the newer candidate (with the "%20" address), none when no newer version is
// offered, or the error text.
Result<std::optional<Candidate>> check_studio_update();
// The body of a check's answer, or its error text (status, size, read).
Result<std::string> read_update_check_response(const http::Response& response);
// The answer's rules in their order: size, byte-order mark, form, version, address, newer than `current`.
Result<std::optional<Candidate>> validate_update_manifest(std::string_view body, std::string_view current);

}  // namespace vz::updater
