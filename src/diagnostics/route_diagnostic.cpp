/*
 * Checks the path to a LIVE server in three steps: resolve the host, connect to its port, then ask
 * the service for the station's profile. A failed step adds a sentence to a shared list instead of
 * returning, so the later steps still run and the caller gets a partly filled result. Only a login
 * that fails validation ends the call early, before any network work.
 */
#include "diagnostics/route_diagnostic.h"

#include <chrono>

#include "broadcast/broadcast_settings.h"
#include "broadcast/broadcast_text.h"
#include "broadcast/live_session.h"
#include "service/station_text.h"

namespace vz::diagnostics {
namespace {

using broadcast::ConnectOutcome;
using broadcast::live_host;
using broadcast::live_port;
using broadcast::SocketAddress;

// Uses the steady clock, so a change of the system time during a step cannot distort its latency.
uint64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

RouteProbes default_route_probes() { return RouteProbes{&broadcast::resolve_host, &service::check_station_profile}; }

Result<RouteDiagnostic> diagnose_live_route(const std::string& login_text, LiveServer server,
                                            const RouteProbes& probes) {
  // The normalised value in login, not the raw text, goes to the station check and the target
  // text.
  auto login = service::validate_station_login(login_text);
  if (!login) return fail(service::kBadLoginText);
  const std::string host = live_host(server);
  std::vector<std::string> failures;
  RouteDiagnostic d;

  std::vector<SocketAddress> addresses;
  if (auto resolved = probes.resolve(host, live_port())) {
    addresses = std::move(*resolved);
  } else {
    failures.emplace_back("Не удалось разрешить DNS-имя LIVE-сервера");
  }
  d.resolvedAddresses = addresses.size();
  d.dnsOk = !addresses.empty();

  const auto tcp_start = std::chrono::steady_clock::now();
  // With no addresses this call still runs, but the branch below adds no TCP failure, so a failed
  // name lookup is reported once and not twice.
  ConnectOutcome c = broadcast::connect_first(addresses, 8, broadcast::limits().route_connect, nullptr);
  if (c.socket.valid()) {
    c.socket.close();  // nothing is sent
    d.tcpOk = true;
    d.tcpLatencyMs = ms_since(tcp_start);
  } else if (!addresses.empty()) {
    failures.emplace_back("LIVE-сервер найден, но TCP-порт 9000 недоступен");
  }

  const auto https_start = std::chrono::steady_clock::now();
  // Runs whatever DNS and TCP gave, so a blocked source port can be told apart from a station or
  // HTTPS problem.
  auto profile = probes.station_check(*login);
  if (profile.ok()) {
    d.httpsOk = true;
    d.httpsLatencyMs = ms_since(https_start);
    d.stationOnline = profile->online;
    d.publicStreams = profile->public_streams;
  } else {
    failures.push_back(profile.error_text());
  }

  d.checkedAtMs = broadcast::unix_now_ms();
  d.target = broadcast::live_target_text(*login, server);
  d.sourceUser = "source";
  d.transportEncrypted = false;
  if (!failures.empty()) {
    std::string joined;
    // The separator goes before every entry but the first: a TCP and an HTTPS failure give "tcp
    // text; https text".
    for (size_t i = 0; i < failures.size(); ++i) joined += (i ? "; " : "") + failures[i];
    d.error = joined;
  }
  return d;
}

}  // namespace vz::diagnostics
