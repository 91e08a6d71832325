// The one-call LIVE route diagnostic: name resolution, TCP to the source port, station profile.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "diagnostics/route_diagnostic.h"
#include "broadcast_support/https_stub.h"

using namespace vz;
using namespace vz::broadcast;
using namespace vz::service;
using namespace vz::diagnostics;
using ::testing::EndsWith;

namespace {

// A listening socket on one loopback address (connections queue in the backlog; nobody accepts).
class Listener {
 public:
  // Port 0 lets the kernel choose a free port; getsockname then reads back the one it gave, which
  // port() hands to the tests.
  Listener(const char* ip, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Allows the bind even while old connections on the same port linger in TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(port);
    // ADD_FAILURE records the failure and goes on; the ASSERT macros contain a return that a
    // constructor does not allow.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) ADD_FAILURE() << "bind";
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

SocketAddress loopback(int last_octet, uint16_t port) {
  SocketAddress s;
  auto* a = reinterpret_cast<sockaddr_in*>(&s.storage);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(last_octet));
  a->sin_port = htons(port);
  s.length = sizeof(sockaddr_in);
  return s;
}

const char* kDnsText = "Не удалось разрешить DNS-имя LIVE-сервера";
const char* kTcpText = "LIVE-сервер найден, но TCP-порт 9000 недоступен";

// Sets the two LIVE hosts anew before each test and clears the port variable, so that targets and
// texts show the default 9000 unless a test sets a port itself.
class RouteDiagnosticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VZ_LIVE1_HOST", "first.example.test", 1);
    setenv("VZ_LIVE2_HOST", "second.example.test", 1);
    unsetenv("VZ_LIVE_PORT");
  }
  void TearDown() override {
    unsetenv("VZ_LIVE1_HOST");
    unsetenv("VZ_LIVE2_HOST");
  }
  // Probes with a fixed address list (none: resolution fails) and a fixed station answer.
  static RouteProbes probes(std::optional<std::vector<SocketAddress>> addresses, Result<StationProfile> station,
                            std::string* asked_host = nullptr) {
    RouteProbes p;
    // The lambdas copy the answers, so they outlive this function, but asked_host is copied as a
    // pointer: the caller's string must live until the diagnosis is done. No list at all means
    // failed resolution, which differs from an empty list.
    p.resolve = [=](const std::string& host, uint16_t) {
      if (asked_host) *asked_host = host;
      return addresses;
    };
    p.station_check = [=](const std::string&) { return station; };
    return p;
  }
};

TEST_F(RouteDiagnosticTest, RefusesBadLoginOnly) {
  // A bad login is the one case here where the call itself fails; a failed check still gives an ok
  // result with the reason in its error field.
  for (const char* bad : {"", "a.b", "   "})
    EXPECT_EQ(diagnose_live_route(bad, LiveServer::Live1, probes(std::nullopt, StationProfile{})).error_text(),
              "Некорректный логин станции");
}

TEST_F(RouteDiagnosticTest, TrimsLoginAndNamesTheChosenHost) {
  std::string host;
  // The blanks around the login are cut before the mount name is built, so the target ends in
  // abc_1_live.
  auto r =
      diagnose_live_route(" abc_1 ", LiveServer::Live2, probes(std::vector<SocketAddress>{}, StationProfile{}, &host));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(host, "second.example.test");
  EXPECT_EQ(r->target, "second.example.test:9000/abc_1_live");
  EXPECT_EQ(r->sourceUser, "source");
  EXPECT_FALSE(r->transportEncrypted);
  diagnose_live_route("abc_1", LiveServer::Live1, probes(std::vector<SocketAddress>{}, StationProfile{}, &host));
  EXPECT_EQ(host, "first.example.test");
}

TEST_F(RouteDiagnosticTest, EverythingDownJoinsDnsAndStationTexts) {
  // Both probes fail, yet the result is ok. With no address there is nothing to connect to, so the
  // TCP text is missing and the error joins only the resolution text and the station text.
  auto r = diagnose_live_route("abc_1", LiveServer::Live1,
                               probes(std::nullopt, Result<StationProfile>::error("Сбой проверки")));
  ASSERT_TRUE(r.ok());
  const RouteDiagnostic& d = r.value();
  EXPECT_FALSE(d.dnsOk);
  EXPECT_EQ(d.resolvedAddresses, 0u);
  EXPECT_FALSE(d.tcpOk);
  EXPECT_FALSE(d.tcpLatencyMs);
  EXPECT_FALSE(d.httpsOk);
  EXPECT_FALSE(d.httpsLatencyMs);
  // Checks that the optional holds no value: the station state is unknown, not offline.
  EXPECT_FALSE(d.stationOnline);
  EXPECT_EQ(d.publicStreams, 0u);
  EXPECT_EQ(d.error, std::string(kDnsText) + "; Сбой проверки");
  // The bound lies in 2020 when read as milliseconds since 1970; a time given in seconds would
  // stay far below it.
  EXPECT_GT(d.checkedAtMs, 1600000000000ULL);
}

TEST_F(RouteDiagnosticTest, EmptyAddressListHasNeitherDnsNorTcpText) {
  // An empty list leaves dnsOk false just as a failed resolution does, but adds no text. The
  // station check succeeds here, so the error stays empty.
  auto r = diagnose_live_route("abc_1", LiveServer::Live1, probes(std::vector<SocketAddress>{}, StationProfile{}));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->dnsOk);
  EXPECT_EQ(r->resolvedAddresses, 0u);
  EXPECT_FALSE(r->tcpOk);
  EXPECT_TRUE(r->httpsOk);
  EXPECT_EQ(r->error, std::nullopt);
}

TEST_F(RouteDiagnosticTest, TriesAddressesInOrderUpToEight) {
  // Only the ninth address listens. All ten share its port, so the result depends on how far down
  // the list the attempts go.
  Listener at_nine("127.0.0.9", 0);
  const uint16_t port = at_nine.port();
  std::vector<SocketAddress> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(loopback(i, port));
  auto r = diagnose_live_route("abc_1", LiveServer::Live1, probes(ten, StationProfile{}));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->dnsOk);
  // The count covers the whole list of ten, although only eight are tried.
  EXPECT_EQ(r->resolvedAddresses, 10u);
  EXPECT_FALSE(r->tcpOk);  // the ninth is never tried
  EXPECT_EQ(r->error, kTcpText);

  // The same port can be bound again because the loopback address is different.
  Listener at_two("127.0.0.2", port);
  auto second = diagnose_live_route("abc_1", LiveServer::Live1, probes(ten, StationProfile{}));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->tcpOk);  // the first refused, the second accepted
  EXPECT_TRUE(second->tcpLatencyMs);
}

TEST_F(RouteDiagnosticTest, StationOnAirWithEverythingReachable) {
  vz::testing::HttpsStub stub;
  setenv("VZ_SERVICE_WEB_HOST", stub.host().c_str(), 1);
  setenv("VZ_CA_FILE", stub.ca_file().c_str(), 1);
  stub.set_routes(
      Json{{"/users/abc_1/status.json", {{"status", 200}, {"body", R"({"port":8000,"online":1,"streams":[1,2,3]})"}}}});
  Listener server("127.0.0.1", 0);
  setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
  setenv("VZ_LIVE_PORT", std::to_string(server.port()).c_str(), 1);

  // No probes are passed, so this call does its own resolution, connection and HTTPS request. They
  // reach local sockets through the variables set above: the numeric host gives one address, and
  // the three entries of streams become publicStreams.
  auto r = diagnose_live_route("abc_1", LiveServer::Live1);
  // Back to the default port for the second call below. Whether that port answers is left open,
  // which is why only the end of the error text is checked there.
  unsetenv("VZ_LIVE_PORT");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const RouteDiagnostic& d = r.value();
  EXPECT_TRUE(d.dnsOk);
  EXPECT_EQ(d.resolvedAddresses, 1u);
  EXPECT_TRUE(d.tcpOk);
  EXPECT_TRUE(d.httpsOk);
  EXPECT_TRUE(d.httpsLatencyMs);
  EXPECT_EQ(d.stationOnline, true);
  EXPECT_EQ(d.publicStreams, 3u);
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_THAT(d.target, EndsWith("/abc_1_live"));

  stub.set_routes(Json::object());  // unknown station
  auto unknown = diagnose_live_route("abc_1", LiveServer::Live1);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->httpsOk);
  EXPECT_EQ(unknown->publicStreams, 0u);
  EXPECT_THAT(*unknown->error, EndsWith("Станция с таким логином не найдена"));
  // TearDown clears just the LIVE hosts, so the variables for the stub are removed here.
  unsetenv("VZ_SERVICE_WEB_HOST");
  unsetenv("VZ_CA_FILE");
}

}  // namespace
