// The service's web host and the time limits of requests to it. Each is a setting (VZ_* variable) whose
// default is the product's value, so that tests can point the studio at loopback servers.
#pragma once
#include <chrono>
#include <string>

namespace vz::service {

// VZ_SERVICE_WEB_HOST: the service's web host, optionally with ":port".
std::string service_web_host();

struct ServiceLimits {
  std::chrono::milliseconds station_check{12000};   // VZ_STATION_CHECK_TIMEOUT_MS
  std::chrono::milliseconds service_connect{6000};  // VZ_SERVICE_CONNECT_TIMEOUT_MS
  std::chrono::milliseconds pro_api{20000};         // VZ_PRO_API_TIMEOUT_MS
};
// The limits as the settings give them now.
ServiceLimits service_limits();

// A time limit setting in milliseconds; a missing, malformed or non-positive value gives the fallback.
std::chrono::milliseconds ms_setting(const char* name, int64_t fallback);

}  // namespace vz::service
