// The probe on real routes: network namespaces made by the test, joined by veth pairs, with forwarding
// routers in between. The probe itself runs inside the source namespace (a helper started through
// `ip netns exec`); all its traffic stays between these namespaces.
//
//   source 10.77.1.1 ── 10.77.1.2 router1 10.77.2.1 ── 10.77.2.2 router2 10.77.3.1 ── 10.77.3.2 destination
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "records/json_kit.h"
#include "run_process.h"

namespace {

using vz::Json;
using vz::test::run_process;

constexpr const char* kHelper = PROBE_HELPER;
constexpr uint64_t kMinuteMs = 3000;  // one "minute" of the probe's duration in these tests

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, {}, std::chrono::seconds(10)).status == 0;
}

class Namespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = "vzp" + std::to_string(::getpid());
    if (!add(name("t"))) GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed)";
  }
  void TearDown() override {
    for (const auto& ns : made_) ip({"netns", "del", ns});
  }

  std::string name(const std::string& role) const { return prefix_ + role; }
  bool add(const std::string& ns) {
    if (!ip({"netns", "add", ns})) return false;
    made_.push_back(ns);
    return ip({"-n", ns, "link", "set", "lo", "up"});
  }
  void sysctl(const std::string& ns, const std::vector<std::string>& settings) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns, kHelper, "sysctl"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    ASSERT_EQ(run_process(argv).status, 0) << "sysctl in " << ns;
  }
  // A veth pair between two namespaces with an address on each end.
  void link(const std::string& a, const std::string& a_addr, const std::string& b, const std::string& b_addr) {
    const std::string ea = prefix_ + "v" + std::to_string(links_) + "a";
    const std::string eb = prefix_ + "v" + std::to_string(links_) + "b";
    ++links_;
    ASSERT_TRUE(ip({"link", "add", "name", ea, "netns", a, "type", "veth", "peer", "name", eb, "netns", b}));
    ASSERT_TRUE(ip({"-n", a, "addr", "add", a_addr + "/24", "dev", ea}));
    ASSERT_TRUE(ip({"-n", b, "addr", "add", b_addr + "/24", "dev", eb}));
    ASSERT_TRUE(ip({"-n", a, "link", "set", ea, "up"}));
    ASSERT_TRUE(ip({"-n", b, "link", "set", eb, "up"}));
  }
  void route_chain() {
    for (const char* role : {"s", "r1", "r2", "d"}) ASSERT_TRUE(add(name(role)));
    link(name("s"), "10.77.1.1", name("r1"), "10.77.1.2");
    link(name("r1"), "10.77.2.1", name("r2"), "10.77.2.2");
    link(name("r2"), "10.77.3.1", name("d"), "10.77.3.2");
    ASSERT_TRUE(ip({"-n", name("s"), "route", "add", "default", "via", "10.77.1.2"}));
    ASSERT_TRUE(ip({"-n", name("r1"), "route", "add", "10.77.3.0/24", "via", "10.77.2.2"}));
    ASSERT_TRUE(ip({"-n", name("r2"), "route", "add", "10.77.1.0/24", "via", "10.77.2.1"}));
    ASSERT_TRUE(ip({"-n", name("d"), "route", "add", "default", "via", "10.77.3.1"}));
    // Routers answer every expired echo: no ICMP rate limit between these namespaces.
    for (const char* role : {"r1", "r2"}) sysctl(name(role), {"net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0"});
    sysctl(name("d"), {"net.ipv4.icmp_ratelimit=0"});
  }

  // Runs the helper in `ns`; the JSON it printed.
  Json helper(const std::string& ns, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns};
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.push_back(kHelper);
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_process(argv, env, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.out;
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    if (j.is_discarded()) return Json::object();
    EXPECT_FALSE(j.contains("fatal")) << r.out;
    return j;
  }

  std::string prefix_;
  std::vector<std::string> made_;
  int links_ = 0;
};

std::map<std::string, std::string> probe_env(const std::string& host) {
  return {{"VZ_LISTEN1_HOST", host}, {"VZ_PROBE_MINUTE_MS", std::to_string(kMinuteMs)}};
}

// Figures that hold for every session that ended on its own.
void expect_consistent(const Json& s) {
  const uint64_t rounds = s["rounds"].get<uint64_t>();
  for (const Json* hop : {&s["destination"]}) {
    EXPECT_EQ((*hop)["lost"], (*hop)["sent"].get<uint64_t>() - (*hop)["received"].get<uint64_t>());
  }
  // Each round sends once to the destination and once per probed TTL; a round cut short at the end
  // has sent without being counted.
  const uint64_t dsent = s["destination"]["sent"].get<uint64_t>();
  EXPECT_GE(dsent, rounds);
  EXPECT_LE(dsent, rounds + 1);
  uint64_t ttl = 0;
  for (const auto& hop : s["hops"]) {
    EXPECT_EQ(hop["ttl"].get<uint64_t>(), ++ttl) << "hops in ascending TTL order, none skipped";
    EXPECT_EQ(hop["lost"], hop["sent"].get<uint64_t>() - hop["received"].get<uint64_t>());
    EXPECT_EQ(hop["localErrors"], 0);
    if (!hop["bestMs"].is_null()) {
      EXPECT_LE(hop["bestMs"].get<double>(), hop["averageMs"].get<double>());
      EXPECT_LE(hop["averageMs"].get<double>(), hop["worstMs"].get<double>());
    }
  }
  const uint64_t elapsed = s["elapsedMs"].get<uint64_t>();
  EXPECT_GE(elapsed, s["durationMs"].get<uint64_t>());
  EXPECT_LT(elapsed, s["durationMs"].get<uint64_t>() + 2000);
  const int64_t wall = s["finishedAtMs"].get<int64_t>() - s["startedAtMs"].get<int64_t>();
  EXPECT_NEAR(double(wall), double(elapsed), 250.0);
}

void expect_hop(const Json& hop, const std::string& address, const std::string& status, uint32_t code) {
  SCOPED_TRACE("ttl " + hop["ttl"].dump());
  EXPECT_EQ(hop["addresses"], Json::array({address}));
  EXPECT_EQ(hop["addressChanges"], 0);
  EXPECT_GT(hop["sent"].get<uint64_t>(), 0u);
  EXPECT_EQ(hop["received"], hop["sent"]);
  EXPECT_EQ(hop["lossPercent"], 0.0);
  EXPECT_EQ(hop["lastStatus"], status);
  EXPECT_EQ(hop["lastStatusCode"], code);
  EXPECT_FALSE(hop["lastMs"].is_null());
}

void expect_three_hop_route(const Json& s) {
  EXPECT_EQ(s["phase"], "completed");
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["sessionId"], 1);
  EXPECT_EQ(s["server"], "listen1");
  EXPECT_EQ(s["host"], "10.77.3.2");
  EXPECT_EQ(s["destinationIp"], "10.77.3.2");
  EXPECT_EQ(s["durationMs"], kMinuteMs);
  EXPECT_EQ(s["destinationReached"], true);
  EXPECT_GE(s["rounds"].get<uint64_t>(), 3u);
  ASSERT_EQ(s["hops"].size(), 3u) << s.dump();
  expect_hop(s["hops"][0], "10.77.1.2", "ttlExpired", 11013);
  expect_hop(s["hops"][1], "10.77.2.2", "ttlExpired", 11013);
  expect_hop(s["hops"][2], "10.77.3.2", "echoReply", 0);
  EXPECT_EQ(s["hops"][0]["echoReplies"], 0);
  EXPECT_EQ(s["hops"][2]["echoReplies"], s["hops"][2]["sent"]);
  const Json& d = s["destination"];
  EXPECT_EQ(d["ttl"], 128);
  expect_hop(d, "10.77.3.2", "echoReply", 0);
  EXPECT_EQ(d["echoReplies"], d["sent"]);
  // The first round walks TTL 1 to 3, then every round stops at the destination's hop: the three hop
  // records were probed as often as the destination, give or take the round cut at the end.
  for (const auto& hop : s["hops"]) {
    EXPECT_LE(hop["sent"].get<int64_t>(), d["sent"].get<int64_t>());
    EXPECT_GE(hop["sent"].get<int64_t>(), d["sent"].get<int64_t>() - 1);
  }
  // Never more than ten echoes a second.
  uint64_t echoes = d["sent"].get<uint64_t>();
  for (const auto& hop : s["hops"]) echoes += hop["sent"].get<uint64_t>();
  EXPECT_LE(echoes, s["elapsedMs"].get<uint64_t>() / 100 + 1);
  expect_consistent(s);
}

TEST_F(Namespaces, ThreeHopRouteOverRawSocket) {
  ASSERT_NO_FATAL_FAILURE(route_chain());
  Json out = helper(name("s"), {"run", "listen1", "1"}, probe_env("10.77.3.2"));
  EXPECT_EQ(out["socket"], "raw");
  expect_three_hop_route(out["session"]);
}

TEST_F(Namespaces, ThreeHopRouteOverPingSocket) {
  ASSERT_NO_FATAL_FAILURE(route_chain());
  // Without CAP_NET_RAW the probe falls back to the ping socket, allowed here for every group.
  sysctl(name("s"), {"net.ipv4.ping_group_range=0 2147483647"});
  Json out = helper(name("s"), {"run", "listen1", "1"}, probe_env("10.77.3.2"),
                    {"setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"});
  EXPECT_EQ(out["socket"], "datagram");
  expect_three_hop_route(out["session"]);
}

TEST_F(Namespaces, SilentDestination) {
  ASSERT_NO_FATAL_FAILURE(route_chain());
  sysctl(name("d"), {"net.ipv4.icmp_echo_ignore_all=1"});
  Json out = helper(name("s"), {"run", "listen1", "1"}, probe_env("10.77.3.2"));
  const Json& s = out["session"];
  EXPECT_EQ(s["phase"], "completed");
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["destinationReached"], false);
  const Json& d = s["destination"];
  EXPECT_GT(d["sent"].get<uint64_t>(), 0u);
  EXPECT_EQ(d["received"], 0);
  EXPECT_EQ(d["lossPercent"], 100.0);
  EXPECT_EQ(d["lastStatus"], "timeout");
  EXPECT_EQ(d["lastStatusCode"], 11010);
  EXPECT_EQ(d["addresses"], Json::array());
  for (const char* key : {"lastMs", "bestMs", "averageMs", "worstMs"}) EXPECT_EQ(d[key], nullptr) << key;
  // The routers still answer; from the destination's hop on only time-outs, each waited for at most
  // 700 ms, so the walk towards TTL 32 gets only a few hops further within the 3 s.
  ASSERT_GE(s["hops"].size(), 3u) << s.dump();
  EXPECT_LE(s["hops"].size(), 7u) << s.dump();
  expect_hop(s["hops"][0], "10.77.1.2", "ttlExpired", 11013);
  expect_hop(s["hops"][1], "10.77.2.2", "ttlExpired", 11013);
  for (size_t i = 2; i < s["hops"].size(); ++i) {
    const Json& hop = s["hops"][i];
    EXPECT_EQ(hop["addresses"], Json::array());
    EXPECT_EQ(hop["lost"], hop["sent"]);
    EXPECT_EQ(hop["lossPercent"], 100.0);
    EXPECT_EQ(hop["lastStatus"], "timeout");
    EXPECT_EQ(hop["bestMs"], nullptr);
  }
  EXPECT_EQ(s["rounds"], 0) << "the first round never ended";
}

TEST_F(Namespaces, RouteWalkGrowsWhenTheDestinationFallsSilent) {
  ASSERT_NO_FATAL_FAILURE(route_chain());
  // The destination answers for the first rounds, then stops answering echoes: from then on every round
  // walks one TTL further than the last.
  Json out;
  std::thread probe([&] {
    out =
        helper(name("s"), {"run", "listen1", "5"}, {{"VZ_LISTEN1_HOST", "10.77.3.2"}, {"VZ_PROBE_MINUTE_MS", "1500"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  sysctl(name("d"), {"net.ipv4.icmp_echo_ignore_all=1"});
  probe.join();
  const Json& s = out["session"];
  EXPECT_EQ(s["phase"], "completed");
  EXPECT_EQ(s["destinationReached"], true) << "once reached, it stays reached";
  ASSERT_GE(s["hops"].size(), 4u) << s.dump();
  // TTL 3 answered while the destination did, then timed out.
  const Json& third = s["hops"][2];
  EXPECT_EQ(third["addresses"], Json::array({"10.77.3.2"}));
  EXPECT_GT(third["echoReplies"].get<uint64_t>(), 0u);
  EXPECT_GT(third["lost"].get<uint64_t>(), 0u);
  EXPECT_EQ(third["lastStatus"], "timeout");
  // The hops beyond were only probed after the destination fell silent, each first in a later round than
  // the one before it.
  for (size_t i = 3; i < s["hops"].size(); ++i) {
    const Json& hop = s["hops"][i];
    EXPECT_EQ(hop["ttl"], i + 1);
    EXPECT_EQ(hop["addresses"], Json::array());
    EXPECT_EQ(hop["received"], 0);
    EXPECT_GE(hop["sent"].get<uint64_t>(), 1u);
    EXPECT_LE(hop["sent"].get<uint64_t>(), s["hops"][i - 1]["sent"].get<uint64_t>());
    EXPECT_EQ(hop["lastStatus"], "timeout");
  }
  EXPECT_GT(s["destination"]["lost"].get<uint64_t>(), 0u);
  EXPECT_GT(s["destination"]["echoReplies"].get<uint64_t>(), 0u);
}

TEST_F(Namespaces, EchoThatCannotLeaveEndsTheSession) {
  // Only loopback in this namespace: the echo fails on the machine itself (no route to the network).
  Json out = helper(name("t"), {"run", "listen1", "5"}, probe_env("10.77.9.9"));
  const Json& s = out["session"];
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["error"],
            "Windows ICMP: локальная ошибка 101. Отправка пакета не подтверждена; она не включена в процент потерь.");
  EXPECT_EQ(s["destinationIp"], "10.77.9.9");
  EXPECT_EQ(s["durationMs"], 5 * kMinuteMs);
  EXPECT_FALSE(s["finishedAtMs"].is_null());
  EXPECT_LT(s["elapsedMs"].get<uint64_t>(), 1000u);
  const Json& d = s["destination"];
  EXPECT_EQ(d["localErrors"], 1);
  EXPECT_EQ(d["sent"], 0);
  EXPECT_EQ(d["lossPercent"], nullptr);
  EXPECT_EQ(d["lastStatus"], "localError");
  EXPECT_EQ(d["lastStatusCode"], 101);
  EXPECT_EQ(s["hops"], Json::array());
  EXPECT_EQ(s["rounds"], 0);
}

TEST_F(Namespaces, UnknownHostEndsInTheResolversText) {
  // Only loopback here: the resolver's query cannot go anywhere, so it fails at once.
  Json out = helper(name("t"), {"run", "listen1", "1"}, probe_env("no-such-host.route-probe.invalid"));
  const Json& s = out["session"];
  EXPECT_EQ(s["phase"], "error");
  const std::string error = s["error"].is_string() ? s["error"].get<std::string>() : "";
  EXPECT_EQ(error.rfind("DNS: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 5u) << "the resolver's own text follows";
  EXPECT_EQ(s["destinationIp"], nullptr);
  EXPECT_EQ(s["destination"]["sent"], 0);
  EXPECT_EQ(s["hops"], Json::array());
}

bool resolver_reads_resolv_conf() {
  std::ifstream in("/etc/nsswitch.conf");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("hosts:", 0) == 0)
      return line.find("dns") != std::string::npos && line.find("resolve") == std::string::npos;
  return false;
}

TEST_F(Namespaces, StopWhileTheNameResolves) {
  if (!resolver_reads_resolv_conf()) GTEST_SKIP() << "host lookups here do not go through resolv.conf";
  Json out = helper(name("t"), {"stop-during-dns"}, {{"VZ_LIVE1_HOST", "live.route-probe.test"}});
  if (out.contains("skip")) GTEST_SKIP() << out["skip"].get<std::string>();
  EXPECT_EQ(out["beforeStop"]["phase"], "resolving");
  EXPECT_EQ(out["dnsThreadSeen"], true);
  EXPECT_EQ(out["workerThreadSeen"], true) << "worker thread named within the 15 bytes Linux keeps";
  EXPECT_EQ(out["stopAnswer"]["phase"], "stopping");
  const Json& s = out["session"];
  EXPECT_EQ(s["phase"], "stopped");
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["destinationIp"], nullptr);
  EXPECT_EQ(s["destination"]["sent"], 0);
  EXPECT_EQ(s["destination"]["lastStatus"], "pending");
  EXPECT_EQ(s["hops"], Json::array());
  EXPECT_FALSE(s["finishedAtMs"].is_null());
}

TEST_F(Namespaces, HangingResolverBlocksNewProbesUntilItReturns) {
  if (!resolver_reads_resolv_conf()) GTEST_SKIP() << "host lookups here do not go through resolv.conf";
  Json out = helper(name("t"), {"dns-hang"},
                    {{"VZ_LIVE2_HOST", "live.route-probe.test"}, {"VZ_PROBE_DNS_TIMEOUT_MS", "1000"}});
  if (out.contains("skip")) GTEST_SKIP() << out["skip"].get<std::string>();
  const Json& first = out["first"];
  EXPECT_EQ(first["phase"], "error");
  EXPECT_EQ(first["error"], "DNS не ответил за 10 секунд. Проверьте подключение и повторите позже.");
  EXPECT_EQ(first["destinationIp"], nullptr);
  EXPECT_GE(first["elapsedMs"].get<uint64_t>(), 1000u);
  EXPECT_EQ(out["busyAfterFirst"], true);
  EXPECT_EQ(out["againRefusal"], "Windows ещё завершает предыдущий DNS-запрос. Повторите позже.");
  EXPECT_EQ(out["afterRefusal"]["sessionId"], 1);
  EXPECT_EQ(out["afterRefusal"]["phase"], "error");
  // Once the resolver has given up by itself, the next probe starts.
  EXPECT_EQ(out["busyCleared"], true);
  EXPECT_EQ(out["second"]["sessionId"], 2);
  EXPECT_EQ(out["second"]["phase"], "resolving");
  EXPECT_EQ(out["second"]["error"], nullptr);
  EXPECT_EQ(out["secondEnd"]["phase"], "stopped");
}

}  // namespace
