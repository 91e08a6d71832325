// The network probe: a route check to one host of the service that keeps running, like traceroute,
// for 1, 5 or 15 minutes. Each round sends one echo straight to the destination (TTL 128), then one
// echo per TTL up to the hop where the destination answers, and keeps per-hop figures in the session.
//
// Threads: the worker "vlvc-network-probe" (one per session) and the name resolution "vlvc-probe-dns",
// both detached. The session has a mutex of its own; commands take it under the NetworkProbeEngine lock,
// the worker without it. A resolution that hangs is never waited for: a process-wide flag stays set until
// it returns, and new probes are refused meanwhile.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "records/probe_records.h"

namespace vz {

// The probe's session and the mutex that guards it, shared with the worker thread.
struct SharedProbeSession {
  std::mutex mutex;
  ProbeSession session;
};

// The managed state of the three probe commands.
struct NetworkProbeEngine {
  NetworkProbeEngine();
  std::shared_ptr<SharedProbeSession> session;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::optional<std::chrono::steady_clock::time_point> started_at;
};

// The session before the first start.
ProbeSession default_probe_state();

// The host of each server. Settings: the LIVE hosts are the broadcast's own (VZ_LIVE1_HOST,
// VZ_LIVE2_HOST); listening hosts VZ_LISTEN1_HOST … VZ_LISTEN9_HOST.
std::string probe_server_host(ProbeServer server);

// The new session, or the refusal.
Result<ProbeSession> start_network_probe(NetworkProbeEngine& engine, ProbeServer server, uint16_t duration_minutes);
ProbeSession network_probe_snapshot(const NetworkProbeEngine& engine);
ProbeSession stop_network_probe(NetworkProbeEngine& engine);

// True while a name resolution of the probe may still be running.
bool probe_dns_busy();

// The result of one echo, as the hop figures take it.
struct EchoOutcome {
  bool answered = false;                 // false: the echo failed on this machine
  uint32_t statusCode = 0;               // the answer's status, or the code of a call without reply
  std::optional<uint32_t> replyAddress;  // IPv4, host byte order
  std::optional<uint32_t> roundTripMs;   // present exactly with replyAddress
};

// Folds one echo into a hop's figures; `destination` (host byte order) tells echo replies of the
// destination itself from other answers.
void record_echo_outcome(ProbeHop& hop, const EchoOutcome& outcome, uint32_t destination);

// A fresh hop record with this TTL.
ProbeHop fresh_probe_hop(uint8_t ttl);

}  // namespace vz
