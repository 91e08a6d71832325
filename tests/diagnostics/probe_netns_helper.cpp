// Runs one network probe inside the network namespace it was started in (by `ip netns exec`) and
// prints what came of it as one JSON object on standard output.
//
//   probe_netns_helper run SERVER MINUTES     probe to the end; {"socket":…, "session":…}
//   probe_netns_helper stop-during-dns        stop while the name still resolves
//   probe_netns_helper dns-hang               a resolver that outlives the limit, and the starts meanwhile
//   probe_netns_helper sysctl KEY=VALUE …     sets kernel settings of this namespace (net.ipv4.ip_forward=1)
//
// The last two answer DNS queries with silence: a private mount namespace puts a resolv.conf naming
// 127.0.0.1 in place, where a UDP socket of ours takes the queries and never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "diagnostics/network_probe.h"
#include "platform/icmp/icmp_echo.h"
#include "records/probe_records.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  std::cout << vz::Json{{"fatal", why}}.dump() << std::endl;
  std::exit(2);
}

bool active(vz::ProbePhase p) {
  return p == vz::ProbePhase::Resolving || p == vz::ProbePhase::Running || p == vz::ProbePhase::Stopping;
}

vz::ProbeSession wait_end(const vz::NetworkProbeEngine& engine, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    auto s = vz::network_probe_snapshot(engine);
    if (!active(s.phase) || Clock::now() > until) return s;
    std::this_thread::sleep_for(20ms);
  }
}

bool thread_named(const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return true;
  }
  return false;
}

int g_silent_dns = -1;

void silence_dns() {
  if (!std::filesystem::exists("/etc/resolv.conf")) {
    std::cout << vz::Json{{"skip", "no /etc/resolv.conf to put the silent resolver in place of"}}.dump() << std::endl;
    std::_Exit(0);
  }
  if (::unshare(CLONE_NEWNS) != 0) fail(std::string("unshare: ") + std::strerror(errno));
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
  char dir[] = "/tmp/vz-probe-dns-XXXXXX";
  if (::mkdtemp(dir) == nullptr) fail("mkdtemp");
  const std::string conf = std::string(dir) + "/resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n";
  if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    fail(std::string("bind resolv.conf: ") + std::strerror(errno));
  std::filesystem::remove_all(dir);  // the bind mount keeps the file's contents reachable
  g_silent_dns = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(g_silent_dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    fail(std::string("bind 127.0.0.1:53: ") + std::strerror(errno));
}

vz::ProbeServer server_named(const std::string& name) { return vz::read_probe_server_arg(vz::Json(name)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("mode missing");
  const std::string mode = argv[1];
  vz::NetworkProbeEngine engine;
  vz::Json out = vz::Json::object();

  if (mode == "sysctl") {
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      auto eq = arg.find('=');
      if (eq == std::string::npos) fail("not KEY=VALUE: " + arg);
      std::string path = "/proc/sys/" + arg.substr(0, eq);
      for (size_t k = 10; k < path.size(); ++k)
        if (path[k] == '.') path[k] = '/';
      std::ofstream f(path);
      f << arg.substr(eq + 1) << "\n";
      f.close();
      if (!f) fail("cannot write " + path);
    }
    std::cout << "{}" << std::endl;
    return 0;
  }
  if (mode == "run" && argc == 4) {
    int err = 0;
    auto h = vz::icmp::IcmpHandle::open(vz::icmp::SocketKind::Automatic, &err);
    out["socket"] = !h ? "none" : h->kind() == vz::icmp::SocketKind::Raw ? "raw" : "datagram";
    h.reset();
    auto start = vz::start_network_probe(engine, server_named(argv[2]), uint16_t(std::atoi(argv[3])));
    if (!start) fail("refused: " + start.error_text());
    auto end = wait_end(engine, std::chrono::milliseconds(start->durationMs) + 15s);
    out["session"] = vz::Json::parse(vz::to_json(end));
  } else if (mode == "stop-during-dns") {
    silence_dns();
    auto start = vz::start_network_probe(engine, vz::ProbeServer::Live1, 1);
    if (!start) fail("refused: " + start.error_text());
    // The resolver never answers: the session stays resolving while both threads start and name
    // themselves, however late a loaded machine runs them.
    const auto until = Clock::now() + 10s;
    while (!(thread_named("vlvc-probe-dns") && thread_named("vlvc-network-pr")) && Clock::now() < until)
      std::this_thread::sleep_for(10ms);
    out["dnsThreadSeen"] = thread_named("vlvc-probe-dns");
    out["workerThreadSeen"] = thread_named("vlvc-network-pr");
    out["beforeStop"] = vz::Json::parse(vz::to_json(vz::network_probe_snapshot(engine)));
    out["stopAnswer"] = vz::Json::parse(vz::to_json(vz::stop_network_probe(engine)));
    out["session"] = vz::Json::parse(vz::to_json(wait_end(engine, 5s)));
  } else if (mode == "dns-hang") {
    silence_dns();
    auto first = vz::start_network_probe(engine, vz::ProbeServer::Live2, 1);
    if (!first) fail("refused: " + first.error_text());
    out["first"] = vz::Json::parse(vz::to_json(wait_end(engine, 10s)));
    out["busyAfterFirst"] = vz::probe_dns_busy();
    auto again = vz::start_network_probe(engine, vz::ProbeServer::Live2, 1);
    out["againRefusal"] = again ? vz::Json(nullptr) : vz::Json(again.error_text());
    out["afterRefusal"] = vz::Json::parse(vz::to_json(vz::network_probe_snapshot(engine)));
    const auto until = Clock::now() + 15s;
    while (vz::probe_dns_busy() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    out["busyCleared"] = !vz::probe_dns_busy();
    auto second = vz::start_network_probe(engine, vz::ProbeServer::Live2, 5);
    out["second"] = second ? vz::Json::parse(vz::to_json(*second)) : vz::Json(second.error_text());
    vz::stop_network_probe(engine);
    out["secondEnd"] = vz::Json::parse(vz::to_json(wait_end(engine, 5s)));
  } else {
    fail("unknown mode " + mode);
  }
  std::cout << out.dump() << std::endl;
  std::_Exit(0);  // a resolution thread may still wait on the silent resolver
}
