/*
 * Builds the strings that name and open a LIVE stream. For the login "dj" the mount is "/dj_live",
 * and the source and metadata requests share it so both address one stream.
 */
#include "broadcast/broadcast_text.h"

#include "broadcast/broadcast_settings.h"
#include "service/station_text.h"

namespace vz::broadcast {

std::string live_mount(std::string_view login) { return "/" + std::string(login) + "_live"; }

std::string live_target_text(std::string_view login, LiveServer server) {
  return live_host(server) + ":" + std::to_string(live_port()) + live_mount(login);
}

std::string source_credentials(std::string_view password) { return service::base64("source:" + std::string(password)); }

}  // namespace vz::broadcast
