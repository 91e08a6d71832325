// JSON forms of the probe records and the hop figures that each echo adds to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diagnostics/network_probe.h"
#include "records/probe_records.h"

namespace {

using vz::EchoOutcome;
using vz::Json;
using vz::ProbeHop;

// Packs four octets with the first one in the top byte, so ip(10, 0, 0, 1) is 0x0A000001. The
// widening casts come before the shifts because a uint8_t promotes to a signed int, where an octet
// of 128 or more moved up by 24 bits would not fit.
constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}
// The probed destination, passed to each recording call below. Status 0 from this address raises
// echoReplies; the same status from another address does not.
constexpr uint32_t kDest = ip(10, 0, 0, 9);

// The leading true marks an echo that counts as sent, whatever came back; the false in local_error
// keeps its outcome out of sent altogether.
EchoOutcome reply(uint32_t status, uint32_t from, uint32_t ms) { return {true, status, from, ms}; }
// Carries a status code but neither address nor time, so it ends up as sent and lost.
EchoOutcome timeout() { return {true, 11010, std::nullopt, std::nullopt}; }
EchoOutcome local_error(uint32_t code) { return {false, code, std::nullopt, std::nullopt}; }

// The host in the expected text comes from VZ_LIVE1_HOST, so the variable has to be set before the
// default state is built.
TEST(ProbeRecords, SessionBeforeAnyStart) {
  ::setenv("VZ_LIVE1_HOST", "live-primary.example.test", 1);
  // Compared as text, so the order of members counts, and a value that is not known yet must
  // appear as null instead of being left out. The destination is a hop of its own with ttl 128,
  // apart from the empty hops list and its maxHops of 32.
  EXPECT_EQ(vz::to_json(vz::default_probe_state()),
            R"({"sessionId":0,"phase":"idle","server":"live1","host":"live-primary.example.test",)"
            R"("destinationIp":null,"startedAtMs":null,"finishedAtMs":null,"elapsedMs":0,"durationMs":900000,)"
            R"("maxHops":32,"packetIntervalMs":100,"packetTimeoutMs":700,"rounds":0,"destinationReached":false,)"
            R"("destination":{"ttl":128,"addresses":[],"addressChanges":0,"sent":0,"received":0,"lost":0,)"
            R"("echoReplies":0,"localErrors":0,"lossPercent":null,"lastMs":null,"bestMs":null,"averageMs":null,)"
            R"("worstMs":null,"lastStatus":"pending","lastStatusCode":null},"hops":[],"error":null})");
}

TEST(ProbeRecords, HopFiguresAsWritten) {
  ProbeHop partly = vz::fresh_probe_hop(3);
  vz::record_echo_outcome(partly, reply(11013, ip(10, 0, 0, 1), 4), kDest);
  vz::record_echo_outcome(partly, timeout(), kDest);
  vz::record_echo_outcome(partly, reply(11013, ip(10, 0, 0, 1), 7), kDest);
  // Two answers out of three echoes: the loss is 1/3 of 100, printed with all digits of the
  // double, and the average is (4 + 7) / 2 = 5.5. The timeout in the middle adds nothing to the
  // times, and the last status is that of the third echo.
  EXPECT_EQ(vz::to_json(partly),
            R"({"ttl":3,"addresses":["10.0.0.1"],"addressChanges":0,"sent":3,"received":2,"lost":1,)"
            R"("echoReplies":0,"localErrors":0,"lossPercent":33.333333333333336,"lastMs":7,"bestMs":4,)"
            R"("averageMs":5.5,"worstMs":7,"lastStatus":"ttlExpired","lastStatusCode":11013})");

  // With no answer at all the time figures stay null, not 0, while the loss is a full 100.0,
  // printed with its decimal part because it is a double.
  ProbeHop silent = vz::fresh_probe_hop(7);
  for (int i = 0; i < 4; ++i) vz::record_echo_outcome(silent, timeout(), kDest);
  EXPECT_EQ(vz::to_json(silent), R"({"ttl":7,"addresses":[],"addressChanges":0,"sent":4,"received":0,"lost":4,)"
                                 R"("echoReplies":0,"localErrors":0,"lossPercent":100.0,"lastMs":null,"bestMs":null,)"
                                 R"("averageMs":null,"worstMs":null,"lastStatus":"timeout","lastStatusCode":11010})");
}

TEST(ProbeRecords, RouteDiagnosticWithEveryCheckFailed) {
  // Only time, target and error are set here; the remaining expected values, among them the source
  // user, are the defaults of a new record.
  vz::RouteDiagnostic d;
  d.checkedAtMs = 1765800000123;
  d.target = "live1.example.test:9000/night_live";
  d.error = "Не удалось разрешить DNS-имя LIVE-сервера; LIVE-сервер найден, но TCP-порт 9000 недоступен";
  EXPECT_EQ(vz::serialize_route_diagnostic(d),
            R"({"checkedAtMs":1765800000123,"target":"live1.example.test:9000/night_live","sourceUser":"source",)"
            R"("dnsOk":false,"resolvedAddresses":0,"tcpOk":false,"tcpLatencyMs":null,"httpsOk":false,)"
            R"("httpsLatencyMs":null,"stationOnline":null,"publicStreams":0,"transportEncrypted":false,)"
            R"("error":"Не удалось разрешить DNS-имя LIVE-сервера; LIVE-сервер найден, но TCP-порт 9000 недоступен"})");
  // The same record is filled in further, so each optional that was null above now shows its
  // value, and the reset error turns back into null.
  d.dnsOk = true;
  d.resolvedAddresses = 2;
  d.tcpOk = true;
  d.tcpLatencyMs = 12;
  d.httpsOk = true;
  d.httpsLatencyMs = 80;
  d.stationOnline = true;
  d.publicStreams = 3;
  d.error.reset();
  EXPECT_EQ(Json::parse(vz::serialize_route_diagnostic(d)),
            Json::parse(R"({"checkedAtMs":1765800000123,"target":"live1.example.test:9000/night_live",)"
                        R"("sourceUser":"source","dnsOk":true,"resolvedAddresses":2,"tcpOk":true,"tcpLatencyMs":12,)"
                        R"("httpsOk":true,"httpsLatencyMs":80,"stationOnline":true,"publicStreams":3,)"
                        R"("transportEncrypted":false,"error":null})"));
}

TEST(ProbeRecords, ServerArgument) {
  // Two spellings are accepted: the bare name, or an object whose single key is the name and whose
  // value is null.
  const std::pair<const char*, vz::ProbeServer> accepted[] = {
      {R"("live1")", vz::ProbeServer::Live1},
      {R"("live2")", vz::ProbeServer::Live2},
      {R"("listen1")", vz::ProbeServer::Listen1},
      {R"("listen2")", vz::ProbeServer::Listen2},
      {R"("listen6")", vz::ProbeServer::Listen6},
      {R"("listen7")", vz::ProbeServer::Listen7},
      {R"("listen8")", vz::ProbeServer::Listen8},
      {R"("listen9")", vz::ProbeServer::Listen9},
      {R"({"listen9":null})", vz::ProbeServer::Listen9},
  };
  for (const auto& [text, server] : accepted) {
    EXPECT_EQ(vz::read_probe_server_arg(Json::parse(text)), server) << text;
    // Writing gives the bare name even when the object form was read. The expected text for an
    // object is fixed to listen9, so another object row here would need this line changed too.
    EXPECT_EQ(vz::to_json(server), Json::parse(text).is_string() ? std::string(text) : R"("listen9")");
  }
  // Refused are unknown names, another letter case, an empty name, objects with no key, two keys
  // or a value other than null, and JSON of other types.
  for (const char* text : {R"("listen3")", R"("LIVE1")", R"("")", R"({})", R"({"live1":null,"live2":null})",
                           R"({"live1":1})", R"({"live1":{}})", R"(1)", R"(null)", R"(["live1"])", R"(true)"}) {
    EXPECT_THROW(vz::read_probe_server_arg(Json::parse(text)), vz::JsonReadError) << text;
  }
  // The loop above already requires the throw for this name; the call is repeated to look at the
  // message.
  try {
    vz::read_probe_server_arg(Json::parse(R"("listen3")"));
  } catch (const vz::JsonReadError& e) {
    std::string what = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(what.rfind("unknown variant `listen3`, expected one of", 0), 0u) << what;
    // Each name is sought with its backquotes and on its own, which leaves the order of the list
    // in the message open.
    for (const char* name : {"live1", "live2", "listen1", "listen2", "listen6", "listen7", "listen8", "listen9"})
      EXPECT_NE(what.find(std::string("`") + name + "`"), std::string::npos) << what;
  }
}

TEST(HopFigures, EachEchoKindCountsAsItShould) {
  // One row is one outcome on an unused hop, so the four numbers are what that single echo adds.
  struct Case {
    const char* name;
    EchoOutcome outcome;
    uint32_t sent, received, echo_replies, local_errors;
    const char* status;
    std::optional<uint32_t> last_ms;
  };
  // Status 0 reads as echoReply, 11013 as ttlExpired, 11010 as timeout, and the other codes of
  // sent echoes here as icmpError. The status alone does not decide what is received: 11003 with
  // an address and a time counts as received, 11002 without them as lost.
  const Case cases[] = {
      {"echo reply of the destination", reply(0, kDest, 12), 1, 1, 1, 0, "echoReply", 12},
      {"echo reply from another address", reply(0, ip(10, 0, 0, 5), 12), 1, 1, 0, 0, "echoReply", 12},
      {"router's TTL expired", reply(11013, ip(10, 0, 0, 1), 3), 1, 1, 0, 0, "ttlExpired", 3},
      {"host unreachable from a router", reply(11003, ip(10, 0, 0, 1), 5), 1, 1, 0, 0, "icmpError", 5},
      {"reassembly time exceeded", reply(11014, ip(10, 0, 0, 1), 5), 1, 1, 0, 0, "icmpError", 5},
      {"unreachable without address", {true, 11002, std::nullopt, std::nullopt}, 1, 0, 0, 0, "icmpError", std::nullopt},
      {"timeout", timeout(), 1, 0, 0, 0, "timeout", std::nullopt},
      {"local failure", local_error(101), 0, 0, 0, 1, "localError", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hop for each row, because the counters add up over calls.
    ProbeHop hop = vz::fresh_probe_hop(2);
    vz::record_echo_outcome(hop, c.outcome, kDest);
    EXPECT_EQ(hop.sent, c.sent);
    EXPECT_EQ(hop.received, c.received);
    EXPECT_EQ(hop.lost, c.sent - c.received);
    EXPECT_EQ(hop.echoReplies, c.echo_replies);
    EXPECT_EQ(hop.localErrors, c.local_errors);
    EXPECT_EQ(hop.lastStatus, c.status);
    // The raw code is kept for each kind of outcome, including a local failure, whose code is not
    // an echo status.
    EXPECT_EQ(hop.lastStatusCode, std::optional<uint32_t>(c.outcome.statusCode));
    EXPECT_EQ(hop.lastMs, c.last_ms);
    // The loss is a share of the echoes sent, so with none sent it has no value rather than 0.
    if (c.sent == 0)
      EXPECT_EQ(hop.lossPercent, std::nullopt);  // nothing counted yet
    else
      EXPECT_EQ(hop.lossPercent, std::optional<double>(c.received ? 0.0 : 100.0));
  }
}

TEST(HopFigures, LocalFailureLeavesTheLossAlone) {
  ProbeHop hop = vz::fresh_probe_hop(3);
  vz::record_echo_outcome(hop, reply(11013, ip(10, 0, 0, 1), 4), kDest);
  vz::record_echo_outcome(hop, timeout(), kDest);
  // This third outcome raises localErrors and replaces the last-status fields, but sent stays at
  // 2. One lost of two remains 50 percent; counting it as sent would change that figure.
  vz::record_echo_outcome(hop, local_error(105), kDest);
  EXPECT_EQ(hop.sent, 2u);
  EXPECT_EQ(hop.lost, 1u);
  EXPECT_EQ(hop.lossPercent, std::optional<double>(50.0));
  EXPECT_EQ(hop.localErrors, 1u);
  EXPECT_EQ(hop.lastStatus, "localError");
  EXPECT_EQ(hop.lastStatusCode, std::optional<uint32_t>(105));
  // The last time belongs to the latest outcome, so a failure without a time clears the 4 ms that
  // the first reply had set.
  EXPECT_EQ(hop.lastMs, std::nullopt);
  EXPECT_EQ(hop.bestMs, std::optional<uint32_t>(4));  // earlier figures stay
}

TEST(HopFigures, AddressesAndTheirChanges) {
  // Two routers answering in turn, then a run of new addresses: only the first eight are listed, every
  // switch is counted.
  ProbeHop hop = vz::fresh_probe_hop(4);
  const uint32_t a = ip(10, 1, 0, 1), b = ip(10, 1, 0, 2);
  // The first address is no change; a to b, b to a and a to b again make three, and the repeated b
  // adds none. The list holds each address once, in the order first seen.
  for (uint32_t from : {a, b, b, a, b}) vz::record_echo_outcome(hop, reply(11013, from, 2), kDest);
  EXPECT_EQ(hop.addresses, (std::vector<std::string>{"10.1.0.1", "10.1.0.2"}));
  EXPECT_EQ(hop.addressChanges, 3u);
  // A timeout between two answers from the same router is no change.
  vz::record_echo_outcome(hop, timeout(), kDest);
  // The comparison is with the last address that answered, not with the last echo, so b after the
  // timeout still matches b.
  vz::record_echo_outcome(hop, reply(11013, b, 2), kDest);
  EXPECT_EQ(hop.addressChanges, 3u);
  for (uint8_t i = 3; i <= 9; ++i) vz::record_echo_outcome(hop, reply(11013, ip(10, 1, 0, i), 2), kDest);
  EXPECT_EQ(hop.addresses.size(), 8u);
  EXPECT_EQ(hop.addresses.back(), "10.1.0.8");
  EXPECT_EQ(hop.addressChanges, 10u);  // the ninth address counts as a change but is not listed
}

TEST(HopFigures, RoundTripFigures) {
  ProbeHop hop = vz::fresh_probe_hop(128);
  for (uint32_t ms : {9u, 3u, 10u}) vz::record_echo_outcome(hop, reply(0, kDest, ms), kDest);
  vz::record_echo_outcome(hop, timeout(), kDest);
  EXPECT_EQ(hop.bestMs, std::optional<uint32_t>(3));
  EXPECT_EQ(hop.worstMs, std::optional<uint32_t>(10));
  // The comparison is exact, so the mean has to equal the sum 9 + 3 + 10 divided once by the three
  // answers; the timeout is not part of the divisor.
  EXPECT_EQ(hop.averageMs, std::optional<double>(22.0 / 3.0));  // not rounded
  EXPECT_EQ(hop.lastMs, std::nullopt);                          // the last echo brought none
  EXPECT_EQ(hop.echoReplies, 3u);
  // One of four echoes was lost.
  EXPECT_EQ(hop.lossPercent, std::optional<double>(25.0));
}

}  // namespace
