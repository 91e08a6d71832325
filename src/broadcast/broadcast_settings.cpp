#include "broadcast/broadcast_settings.h"

#include "platform/env/settings.h"

namespace vz::broadcast {
namespace {

std::chrono::milliseconds ms_setting(const char* name, int64_t fallback) {
  int64_t v = setting_int(name, fallback);
  return std::chrono::milliseconds(v > 0 ? v : fallback);
}

}  // namespace

std::string live_host(LiveServer server) {
  return server == LiveServer::Live2 ? setting_text("VZ_LIVE2_HOST", "live2.velvicast.com")
                                     : setting_text("VZ_LIVE1_HOST", "live1.velvicast.com");
}

uint16_t live_port() {
  int64_t p = setting_int("VZ_LIVE_PORT", 9000);
  return (p > 0 && p <= 65535) ? static_cast<uint16_t>(p) : 9000;
}

std::string service_web_host() { return setting_text("VZ_SERVICE_WEB_HOST", "velvicast.com"); }

Limits limits() {
  Limits l;
  l.live_connect = ms_setting("VZ_LIVE_CONNECT_TIMEOUT_MS", 6000);
  l.live_reply = ms_setting("VZ_LIVE_REPLY_TIMEOUT_MS", 6000);
  l.live_write = ms_setting("VZ_LIVE_WRITE_TIMEOUT_MS", 8000);
  l.retry_delay = ms_setting("VZ_LIVE_RETRY_DELAY_MS", 3000);
  l.station_check = ms_setting("VZ_STATION_CHECK_TIMEOUT_MS", 12000);
  l.service_connect = ms_setting("VZ_SERVICE_CONNECT_TIMEOUT_MS", 6000);
  l.pro_api = ms_setting("VZ_PRO_API_TIMEOUT_MS", 20000);
  l.metadata_connect = ms_setting("VZ_METADATA_TIMEOUT_MS", 3000);
  l.route_connect = ms_setting("VZ_ROUTE_CONNECT_TIMEOUT_MS", 3000);
  return l;
}

}  // namespace vz::broadcast
