// Records of the route checks: which host the network probe measures, where a probe session stands,
// the statistics of one hop, the whole probe session, and the one-call LIVE route diagnostic.
// Everything here is written only, except ProbeServer, which is read from a command argument.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_kit.h"

namespace vz {

enum class ProbeServer { Live1, Live2, Listen1, Listen2, Listen6, Listen7, Listen8, Listen9 };
enum class ProbePhase { Idle, Resolving, Running, Stopping, Stopped, Completed, Error };

}  // namespace vz

template <>
inline constexpr auto vz::enum_names<vz::ProbeServer> = vz::named_enum<vz::ProbeServer>(
    "ProbeServer", std::pair{vz::ProbeServer::Live1, "live1"}, std::pair{vz::ProbeServer::Live2, "live2"},
    std::pair{vz::ProbeServer::Listen1, "listen1"}, std::pair{vz::ProbeServer::Listen2, "listen2"},
    std::pair{vz::ProbeServer::Listen6, "listen6"}, std::pair{vz::ProbeServer::Listen7, "listen7"},
    std::pair{vz::ProbeServer::Listen8, "listen8"}, std::pair{vz::ProbeServer::Listen9, "listen9"});
template <>
inline constexpr auto vz::enum_names<vz::ProbePhase> = vz::named_enum<vz::ProbePhase>(
    "ProbePhase", std::pair{vz::ProbePhase::Idle, "idle"}, std::pair{vz::ProbePhase::Resolving, "resolving"},
    std::pair{vz::ProbePhase::Running, "running"}, std::pair{vz::ProbePhase::Stopping, "stopping"},
    std::pair{vz::ProbePhase::Stopped, "stopped"}, std::pair{vz::ProbePhase::Completed, "completed"},
    std::pair{vz::ProbePhase::Error, "error"});

namespace vz {

// The `server` argument of the probe start: one of the eight names exactly, or an object whose only
// member is such a name with the value null. Throws JsonReadError otherwise.
ProbeServer read_probe_server_arg(const Json& v);

// Statistics of one hop, or of the echoes sent straight to the destination (ttl 128).
struct ProbeHop {
  uint8_t ttl = 0;
  std::vector<std::string> addresses;
  uint32_t addressChanges = 0;
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t lost = 0;
  uint32_t echoReplies = 0;
  uint32_t localErrors = 0;
  std::optional<double> lossPercent;
  std::optional<uint32_t> lastMs;
  std::optional<uint32_t> bestMs;
  std::optional<double> averageMs;
  std::optional<uint32_t> worstMs;
  std::string lastStatus = "pending";
  std::optional<uint32_t> lastStatusCode;
  // Kept for the running figures, never written.
  std::optional<std::string> lastAddress;
  uint64_t rttTotalMs = 0;
  uint32_t rttSamples = 0;
};

// The whole probe: the answer of the three probe commands.
struct ProbeSession {
  uint64_t sessionId = 0;
  ProbePhase phase = ProbePhase::Idle;
  ProbeServer server = ProbeServer::Live1;
  std::string host;
  std::optional<std::string> destinationIp;
  std::optional<uint64_t> startedAtMs;
  std::optional<uint64_t> finishedAtMs;
  uint64_t elapsedMs = 0;
  uint64_t durationMs = 900000;
  uint8_t maxHops = 32;
  uint64_t packetIntervalMs = 100;
  uint64_t packetTimeoutMs = 700;
  uint32_t rounds = 0;
  bool destinationReached = false;
  ProbeHop destination;
  std::vector<ProbeHop> hops;
  std::optional<std::string> error;
};

// The answer of the one-call LIVE route diagnostic.
struct RouteDiagnostic {
  uint64_t checkedAtMs = 0;
  std::string target;
  std::string sourceUser = "source";
  bool dnsOk = false;
  uint64_t resolvedAddresses = 0;
  bool tcpOk = false;
  std::optional<uint64_t> tcpLatencyMs;
  bool httpsOk = false;
  std::optional<uint64_t> httpsLatencyMs;
  std::optional<bool> stationOnline;
  uint64_t publicStreams = 0;
  bool transportEncrypted = false;
  std::optional<std::string> error;
};

std::string serialize_route_diagnostic(const RouteDiagnostic& diagnostic);

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::ProbeHop> =
    vz::fields("ProbeHop", vz::def("ttl", &vz::ProbeHop::ttl), vz::def("addresses", &vz::ProbeHop::addresses),
               vz::def("addressChanges", &vz::ProbeHop::addressChanges), vz::def("sent", &vz::ProbeHop::sent),
               vz::def("received", &vz::ProbeHop::received), vz::def("lost", &vz::ProbeHop::lost),
               vz::def("echoReplies", &vz::ProbeHop::echoReplies), vz::def("localErrors", &vz::ProbeHop::localErrors),
               vz::def("lossPercent", &vz::ProbeHop::lossPercent), vz::def("lastMs", &vz::ProbeHop::lastMs),
               vz::def("bestMs", &vz::ProbeHop::bestMs), vz::def("averageMs", &vz::ProbeHop::averageMs),
               vz::def("worstMs", &vz::ProbeHop::worstMs), vz::def("lastStatus", &vz::ProbeHop::lastStatus),
               vz::def("lastStatusCode", &vz::ProbeHop::lastStatusCode));

template <>
inline constexpr auto vz::record_fields<vz::ProbeSession> = vz::fields(
    "ProbeSession", vz::def("sessionId", &vz::ProbeSession::sessionId), vz::def("phase", &vz::ProbeSession::phase),
    vz::def("server", &vz::ProbeSession::server), vz::def("host", &vz::ProbeSession::host),
    vz::def("destinationIp", &vz::ProbeSession::destinationIp), vz::def("startedAtMs", &vz::ProbeSession::startedAtMs),
    vz::def("finishedAtMs", &vz::ProbeSession::finishedAtMs), vz::def("elapsedMs", &vz::ProbeSession::elapsedMs),
    vz::def("durationMs", &vz::ProbeSession::durationMs), vz::def("maxHops", &vz::ProbeSession::maxHops),
    vz::def("packetIntervalMs", &vz::ProbeSession::packetIntervalMs),
    vz::def("packetTimeoutMs", &vz::ProbeSession::packetTimeoutMs), vz::def("rounds", &vz::ProbeSession::rounds),
    vz::def("destinationReached", &vz::ProbeSession::destinationReached),
    vz::def("destination", &vz::ProbeSession::destination), vz::def("hops", &vz::ProbeSession::hops),
    vz::def("error", &vz::ProbeSession::error));

template <>
inline constexpr auto vz::record_fields<vz::RouteDiagnostic> = vz::fields(
    "RouteDiagnostic", vz::def("checkedAtMs", &vz::RouteDiagnostic::checkedAtMs),
    vz::def("target", &vz::RouteDiagnostic::target), vz::def("sourceUser", &vz::RouteDiagnostic::sourceUser),
    vz::def("dnsOk", &vz::RouteDiagnostic::dnsOk),
    vz::def("resolvedAddresses", &vz::RouteDiagnostic::resolvedAddresses),
    vz::def("tcpOk", &vz::RouteDiagnostic::tcpOk), vz::def("tcpLatencyMs", &vz::RouteDiagnostic::tcpLatencyMs),
    vz::def("httpsOk", &vz::RouteDiagnostic::httpsOk), vz::def("httpsLatencyMs", &vz::RouteDiagnostic::httpsLatencyMs),
    vz::def("stationOnline", &vz::RouteDiagnostic::stationOnline),
    vz::def("publicStreams", &vz::RouteDiagnostic::publicStreams),
    vz::def("transportEncrypted", &vz::RouteDiagnostic::transportEncrypted),
    vz::def("error", &vz::RouteDiagnostic::error));
