// The one-call LIVE route diagnostic: name resolution of the LIVE host, a TCP connection to its source
// port, and the station profile check over HTTPS, each timed.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broadcast/broadcast_net.h"
#include "platform/core/result.h"
#include "service/service_client.h"
#include "records/broadcast_records.h"
#include "records/probe_records.h"

namespace vz::diagnostics {

// The parts the diagnostic talks to; the defaults are the system resolver and the service.
struct RouteProbes {
  std::function<std::optional<std::vector<broadcast::SocketAddress>>(const std::string& host, uint16_t port)> resolve;
  std::function<Result<service::StationProfile>(const std::string& login)> station_check;
};
RouteProbes default_route_probes();

// A RouteDiagnostic, or "Некорректный логин станции" for a login that fails the LIVE start's rule.
Result<RouteDiagnostic> diagnose_live_route(const std::string& login, LiveServer server,
                                            const RouteProbes& probes = default_route_probes());

}  // namespace vz::diagnostics
