// Host names, port and time limits of the LIVE broadcast (the service's own: service/service_settings.h). Each is a setting (VZ_* variable)
// whose default is the product's value, so that tests can point the studio at loopback servers.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "records/broadcast_records.h"

namespace vz::broadcast {

// VZ_LIVE1_HOST / VZ_LIVE2_HOST: the primary and the secondary LIVE host.
std::string live_host(LiveServer server);
// VZ_LIVE_PORT: the LIVE server's source port (9000).
uint16_t live_port();

struct Limits {
  std::chrono::milliseconds live_connect{6000};      // VZ_LIVE_CONNECT_TIMEOUT_MS, per address
  std::chrono::milliseconds live_reply{6000};        // VZ_LIVE_REPLY_TIMEOUT_MS
  std::chrono::milliseconds live_write{8000};        // VZ_LIVE_WRITE_TIMEOUT_MS
  std::chrono::milliseconds retry_delay{3000};       // VZ_LIVE_RETRY_DELAY_MS
  std::chrono::milliseconds metadata_connect{3000};  // VZ_METADATA_TIMEOUT_MS (connect and write)
  std::chrono::milliseconds route_connect{3000};     // VZ_ROUTE_CONNECT_TIMEOUT_MS, per address
};
// The limits as the settings give them now.
Limits limits();

}  // namespace vz::broadcast
