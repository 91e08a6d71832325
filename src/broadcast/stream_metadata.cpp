/*
 * Sends a now-playing text to the LIVE server over a connection of its own, apart from the audio
 * socket. start_metadata_update hands copies to a detached thread, which runs send_live_metadata,
 * so a slow server does not hold up the audio loop.
 */
#include "broadcast/stream_metadata.h"

#include <thread>

#include "broadcast/broadcast_net.h"
#include "broadcast/broadcast_settings.h"
#include "broadcast/broadcast_text.h"
#include "service/station_text.h"

namespace vz::broadcast {

std::string metadata_request(const BroadcastConfig& config, const std::string& text) {
  std::string r;
  r += "GET /admin/metadata?mode=updinfo&mount=" + live_mount(config.stationLogin) +
       "&song=" + service::percent_encode(text) + " HTTP/1.0\r\n";
  r += "Host: " + live_host(config.server) + "\r\n";
  r += "Authorization: Basic " + source_credentials(config.password) + "\r\n";
  r += "User-Agent: Velvicast-Zodudu/1.0.0\r\n";
  r += "\r\n";
  return r;
}

Result<void> send_live_metadata(const BroadcastConfig& config, const std::string& text) {
  const Limits lim = limits();
  auto addresses = resolve_host(live_host(config.server), live_port());
  if (!addresses) return Result<void>::error("DNS metadata");
  // Tries all resolved addresses and passes no stop signal, so just the time limit bounds each
  // attempt.
  ConnectOutcome c = connect_first(*addresses, addresses->size(), lim.metadata_connect, nullptr);
  if (!c.socket.valid()) return Result<void>::error("Metadata server unavailable");
  if (!c.socket.write_all(metadata_request(config, text), lim.metadata_connect))
    return Result<void>::error("Metadata write failed");
  c.socket.close();
  return Result<void>::success();
}

bool start_metadata_update(BroadcastConfig config, std::string text) {
  try {
    // The thread owns both values and may therefore outlive the session that started it. A failed
    // thread start throws and becomes false below.
    std::thread([config = std::move(config), text = std::move(text)]() mutable {
      (void)send_live_metadata(config, text);  // the outcome is reported nowhere
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vz::broadcast
