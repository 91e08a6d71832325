/*
 * Fetches the program file into memory and returns it only after the transfer is complete and the
 * content matches the announced version. A sink collects the blocks while the request runs and can
 * stop it early; once the request has ended, the outcome is sorted into a coded error or passed on
 * to validation. Nothing is written to the update folder here, and the address is checked before
 * any request is sent.
 */
#include "updater/update_download.h"

#include "updater/program_validation.h"
#include "updater/update_check.h"
#include "updater/update_error.h"
#include "updater/update_state.h"

namespace vz::updater {

std::string map_update_read_error(bool timed_out) {
  return update_error(timed_out ? "UPD-DOWNLOAD-TIMEOUT" : "UPD-DOWNLOAD-INCOMPLETE");
}

Result<std::string> download_studio_update(const std::string& version, const std::string& url,
                                           const DownloadProgress& progress) {
  using R = Result<std::string>;
  if (is_legacy_install()) return R::error(update_error("UPD-LEGACY"));
  if (!is_installer_url(url)) return R::error(update_error("UPD-CHECK-ADDRESS"));

  http::Request request = update_request(url, update_download_limit(), update_download_total_limit());
  // Only this header: the client's own default Accept is taken out.
  request.headers = {{"Cache-Control", "no-cache"}, {"Accept", ""}};
  std::string bytes;
  bool too_large = false;
  request.body_sink = [&](const http::Response& head, std::string_view block) {
    // A refused answer or an announced length over the limit is not read at all.
    if (head.status != 200) return false;
    if (head.content_length && *head.content_length > kDownloadLimit) return false;
    // Tested before appending, so the buffer never grows past the limit even when no length was
    // announced. Exactly 268435456 bytes still pass.
    if (bytes.size() + block.size() > kDownloadLimit) {
      too_large = true;
      return false;
    }
    bytes.append(block);
    if (progress) progress(bytes.size(), head.content_length);
    return true;
  };

  const http::Result sent = http::perform(request);
  if (!sent.response) {
    if (sent.failure && sent.failure->kind == http::FailureKind::ClientNotBuilt)
      return R::error(update_error("UPD-CHECK-CONNECTION"));
    return R::error(
        update_error(sent.failure && sent.failure->timed_out ? "UPD-DOWNLOAD-TIMEOUT" : "UPD-DOWNLOAD-CONNECTION"));
  }
  const http::Response& response = *sent.response;
  // Status and size come before the body state because the sink itself stops the read in these
  // cases. Tested later, its refusal could be reported as an incomplete download.
  if (response.status != 200)
    return R::error(download_http_error("UPD-DOWNLOAD-HTTP", static_cast<uint16_t>(response.status)));
  if ((response.content_length && *response.content_length > kDownloadLimit) || too_large)
    return R::error(update_error("UPD-DOWNLOAD-SIZE"));
  if (response.body_state == http::BodyState::ReadFailed) return R::error(map_update_read_error(response.timed_out));
  if (response.body_state != http::BodyState::Complete) return R::error(update_error("UPD-DOWNLOAD-INCOMPLETE"));
  // Catches a body that ended cleanly but short, such as 900 bytes where 1000 were announced.
  if (response.content_length && *response.content_length != bytes.size())
    return R::error(update_error("UPD-DOWNLOAD-INCOMPLETE"));
  if (auto valid = validate_update_executable(bytes, version); !valid) return valid.failure();
  return bytes;
}

}  // namespace vz::updater
