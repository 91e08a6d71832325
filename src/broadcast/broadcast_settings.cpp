/*
 * Reads the LIVE host, port and time limits from the settings at each call, with a built-in
 * default beside each name. Callers that must keep steady limits hold on to the returned Limits.
 */
#include "broadcast/broadcast_settings.h"

#include "platform/env/settings.h"
#include "service/service_settings.h"

namespace vz::broadcast {
using service::ms_setting;

std::string live_host(LiveServer server) {
  return server == LiveServer::Live2 ? setting_text("VZ_LIVE2_HOST", "live2.velvicast.com")
                                     : setting_text("VZ_LIVE1_HOST", "live1.velvicast.com");
}

uint16_t live_port() {
  int64_t p = setting_int("VZ_LIVE_PORT", 9000);
  // The range check comes before the narrowing cast: 70000 gives 9000 here, where a bare cast
  // would give 4464.
  return (p > 0 && p <= 65535) ? static_cast<uint16_t>(p) : 9000;
}

Limits limits() {
  Limits l;
  l.live_connect = ms_setting("VZ_LIVE_CONNECT_TIMEOUT_MS", 6000);
  l.live_reply = ms_setting("VZ_LIVE_REPLY_TIMEOUT_MS", 6000);
  l.live_write = ms_setting("VZ_LIVE_WRITE_TIMEOUT_MS", 8000);
  l.retry_delay = ms_setting("VZ_LIVE_RETRY_DELAY_MS", 3000);
  l.metadata_connect = ms_setting("VZ_METADATA_TIMEOUT_MS", 3000);
  l.route_connect = ms_setting("VZ_ROUTE_CONNECT_TIMEOUT_MS", 3000);
  return l;
}

}  // namespace vz::broadcast
