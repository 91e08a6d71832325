/*
 * Reads the service's host and time limits from the settings on every call and caches nothing.
 */
#include "service/service_settings.h"

#include "platform/env/settings.h"

namespace vz::service {

std::chrono::milliseconds ms_setting(const char* name, int64_t fallback) {
  int64_t v = setting_int(name, fallback);
  // Zero and negative values give way to the fallback: -5 with a fallback of 6000 yields 6000 ms.
  return std::chrono::milliseconds(v > 0 ? v : fallback);
}

std::string service_web_host() { return setting_text("VZ_SERVICE_WEB_HOST", "velvicast.com"); }

ServiceLimits service_limits() {
  ServiceLimits l;
  l.station_check = ms_setting("VZ_STATION_CHECK_TIMEOUT_MS", 12000);
  l.service_connect = ms_setting("VZ_SERVICE_CONNECT_TIMEOUT_MS", 6000);
  l.pro_api = ms_setting("VZ_PRO_API_TIMEOUT_MS", 20000);
  return l;
}

}  // namespace vz::service
