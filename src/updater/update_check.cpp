/*
 * Asks the version API for the offered program and decides whether it is newer than the running
 * one. The check sends one capped request, turns transport, status and size failures into coded
 * texts, and hands the body to the manifest rules, which parse it and test version and address. A
 * result therefore has three outcomes: an error, a candidate, or success without a candidate when
 * nothing newer is offered. The address and request helpers keep the host and the time limits the
 * same for the check and the download.
 */
#include "updater/update_check.h"

#include "service/service_settings.h"
#include "platform/env/settings.h"
#include "updater/update_error.h"
#include "updater/update_state.h"

namespace vz::updater {

namespace {
using Offer = Result<std::optional<Candidate>>;

// A setting of zero or below counts as unset, so no configuration can produce an empty or negative
// time limit.
std::chrono::milliseconds ms_setting(const char* name, int64_t fallback) {
  const int64_t v = setting_int(name, fallback);
  return std::chrono::milliseconds(v > 0 ? v : fallback);
}
}  // namespace

std::string installer_url() { return "https://" + service::service_web_host() + kInstallerPath; }

std::string version_api_url() { return "https://" + service::service_web_host() + "/?to=api&act=app_getStudioVersion"; }

bool is_installer_url(std::string_view url) {
  const std::string host = "https://" + service::service_web_host();
  // Whole-string comparison: another scheme, host or letter case, or an added query, is refused.
  return url == host + kInstallerPath || url == host + kInstallerBlankPath;
}

std::chrono::milliseconds update_connect_limit() { return ms_setting("VZ_UPDATE_CONNECT_TIMEOUT_MS", 15'000); }
std::chrono::milliseconds update_check_limit() { return ms_setting("VZ_UPDATE_CHECK_TIMEOUT_MS", 15'000); }
std::chrono::milliseconds update_download_limit() { return ms_setting("VZ_UPDATE_DOWNLOAD_TIMEOUT_MS", 300'000); }
std::chrono::milliseconds update_download_total_limit() {
  return ms_setting("VZ_UPDATE_DOWNLOAD_TOTAL_TIMEOUT_MS", 1'800'000);
}

http::Request update_request(std::string url, std::chrono::milliseconds stall, std::chrono::milliseconds whole) {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  r.connect_timeout = update_connect_limit();
  r.total_timeout = whole;
  r.stall_timeout = stall;
  r.user_agent.reset();
  return r;
}

Result<std::string> read_update_check_response(const http::Response& response) {
  // The status is judged first, so an oversized error page is reported by its HTTP status and not
  // by its size.
  if (response.status != 200)
    return Result<std::string>::error(download_http_error("UPD-CHECK-HTTP", static_cast<uint16_t>(response.status)));
  if (response.body_state == http::BodyState::OverCap || response.body.size() > kCheckAnswerLimit)
    return Result<std::string>::error(update_error("UPD-CHECK-SIZE"));
  if (response.body_state != http::BodyState::Complete)
    return Result<std::string>::error(update_error("UPD-CHECK-CONNECTION"));
  return response.body;
}

Offer validate_update_manifest(std::string_view body, std::string_view current) {
  // Tested again here because this function also takes bodies that did not pass through the
  // response reader. A byte-order mark still counts towards the limit, as it is removed
  // afterwards.
  if (body.size() > kCheckAnswerLimit) return Offer::error(update_error("UPD-CHECK-SIZE"));
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  Candidate offered;
  try {
    offered = read_update_candidate(body);
  } catch (const std::exception&) {
    return Offer::error(update_error("UPD-CHECK-FORMAT"));
  }
  auto version = parse_update_version(offered.version);
  if (!version) return version.failure();
  if (!is_installer_url(offered.url)) return Offer::error(update_error("UPD-CHECK-ADDRESS"));
  // Both accepted spellings become the "%20" form, so a candidate never carries a raw blank in its
  // address.
  offered.url = installer_url();
  auto running = parse_update_version(current);
  if (!running) return running.failure();
  // Strictly greater: with 1.0.0 running, an offered 1.0.0 or 0.9.0 gives success without a
  // candidate, and 1.0.1 gives the candidate.
  if (*version > *running) return std::optional<Candidate>(std::move(offered));
  return std::optional<Candidate>();
}

Offer check_studio_update() {
  if (is_legacy_install()) return Offer::error(update_error("UPD-LEGACY"));
  http::Request request = update_request(version_api_url(), update_check_limit(), update_check_limit());
  request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  request.body_cap = kCheckAnswerLimit;
  const http::Result sent = http::perform(request);
  if (!sent.response) {
    // Only a transport failure can count as a timeout; every other missing answer, even one
    // without failure details, becomes the connection error.
    const bool timed_out =
        sent.failure && sent.failure->kind == http::FailureKind::Transport && sent.failure->timed_out;
    return Offer::error(update_error(timed_out ? "UPD-CHECK-TIMEOUT" : "UPD-CHECK-CONNECTION"));
  }
  auto body = read_update_check_response(*sent.response);
  if (!body.ok()) return Offer::error(body.error_text());
  return validate_update_manifest(body.value(), kProgramVersion);
}

}  // namespace vz::updater
