// The probe engine and its commands against 127.0.0.1 (the destination one hop away), run in this
// process with a raw ICMP socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "diagnostics/network_probe.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "records/probe_records.h"

namespace {

using namespace std::chrono_literals;
using vz::Json;
using vz::ProbePhase;

// Passed on as VZ_PROBE_MINUTE_MS, this is how long one "minute" of a probe lasts here: 1, 5 and
// 15 minutes become 1500, 7500 and 22500 ms.
constexpr uint64_t kMinuteMs = 1500;

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
    ::setenv("VZ_LIVE2_HOST", "127.0.0.1", 1);
    ::setenv("VZ_PROBE_MINUTE_MS", std::to_string(kMinuteMs).c_str(), 1);
    // Each test gets its own engine in its own context, which is why session ids can be expected
    // to begin at 1 in every test.
    app_.states.emplace<vz::NetworkProbeEngine>();
  }

  vz::Reply call(const std::string& name, Json args = Json::object()) {
    // This answer stays if the handler does not respond before dispatch returns. The callback
    // writes to the local by reference, so a later response would have nowhere to go.
    vz::Reply out{false, "no answer"};
    vz::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app_;
    c.respond = [&](vz::Reply r) { out = std::move(r); };
    EXPECT_TRUE(vz::dispatch_command(std::move(c))) << name;
    return out;
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    // The text of a refusal is not JSON and would make parse throw; the failure is already
    // recorded, so an empty object goes back instead.
    return r.ok ? Json::parse(r.text) : Json::object();
  }
  Json status() { return ok("network_probe_status"); }
  // Returns the last state polled even when the limit has passed, so callers must check the phase
  // themselves. "stopping" counts as active: the worker has not finished yet.
  Json wait_end(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Json s = status();
    while ((s["phase"] == "resolving" || s["phase"] == "running" || s["phase"] == "stopping") &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      s = status();
    }
    return s;
  }
  // Polls every 10 ms and hands back the last state seen, whether or not it is the wanted phase; a
  // phase shorter than one poll can be missed.
  Json wait_phase(const char* phase, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Json s = status();
    while (s["phase"] != phase && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      s = status();
    }
    return s;
  }

  vz::AppContext app_;
};

// A probe stopped while its name still resolved leaves the resolution running for a moment; new probes
// are refused until it has returned.
void wait_dns_idle() {
  // probe_dns_busy takes no engine: a resolution left over from one engine also holds up a start
  // on another, so tests that start several probes wait here between them.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (vz::probe_dns_busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(vz::probe_dns_busy());
}

// Wall-clock time, to compare with startedAtMs; the waits use the steady clock, which clock
// adjustments do not move.
uint64_t unix_ms() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

TEST_F(Probe, StatusBeforeAnyStart) {
  Json s = status();
  EXPECT_EQ(s, Json::parse(vz::to_json(vz::default_probe_state())));
  EXPECT_EQ(s["sessionId"], 0);
  EXPECT_EQ(s["phase"], "idle");
  EXPECT_EQ(s["host"], "127.0.0.1");
  // 15 minutes of 60000 ms: the shortened minute does not show in the state before a start.
  EXPECT_EQ(s["durationMs"], 900000);
  // Stopping nothing changes nothing.
  EXPECT_EQ(ok("network_probe_stop"), s);
  EXPECT_EQ(status(), s);
}

TEST_F(Probe, LoopbackProbeToTheEnd) {
  const uint64_t before = unix_ms();
  Json started = ok("network_probe_start", {{"server", "live1"}, {"durationMinutes", 1}});
  EXPECT_EQ(started["sessionId"], 1);
  EXPECT_EQ(started["phase"], "resolving");
  EXPECT_EQ(started["server"], "live1");
  EXPECT_EQ(started["host"], "127.0.0.1");
  EXPECT_EQ(started["durationMs"], kMinuteMs);
  // The start stamp must lie between two readings of the same clock, one taken before the call and
  // one after it.
  EXPECT_GE(started["startedAtMs"].get<uint64_t>(), before);
  EXPECT_LE(started["startedAtMs"].get<uint64_t>(), unix_ms());
  EXPECT_EQ(started["finishedAtMs"], nullptr);
  EXPECT_EQ(started["hops"], Json::array());

  // While it runs: the elapsed time moves between polls, and the worker carries its (cut) name.
  Json running = wait_phase("running", 2s);
  ASSERT_EQ(running["phase"], "running");
  bool named = false;
  // Each entry is one thread of this process, and its comm file holds the thread's name. Linux
  // keeps 15 bytes of a name, exactly the length of "vlvc-network-pr".
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    named = named || comm == "vlvc-network-pr";
  }
  EXPECT_TRUE(named);
  std::this_thread::sleep_for(120ms);
  EXPECT_GT(status()["elapsedMs"].get<uint64_t>(), running["elapsedMs"].get<uint64_t>());

  Json s = wait_end(5s);
  EXPECT_EQ(s["phase"], "completed");
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["destinationIp"], "127.0.0.1");
  EXPECT_EQ(s["destinationReached"], true);
  EXPECT_GE(s["elapsedMs"].get<uint64_t>(), kMinuteMs);
  // The second of slack is for the last echo and for a busy machine; the probe may end late but,
  // by the check above, not early.
  EXPECT_LT(s["elapsedMs"].get<uint64_t>(), kMinuteMs + 1000);
  EXPECT_FALSE(s["finishedAtMs"].is_null());

  // The destination answers at TTL 1: one hop record, and each round is two echoes 100 ms apart.
  ASSERT_EQ(s["hops"].size(), 1u) << s.dump();
  const Json& hop = s["hops"][0];
  const Json& d = s["destination"];
  const uint64_t rounds = s["rounds"].get<uint64_t>();
  // Two echoes at least 100 ms apart per round: at most eight rounds fit in 1.5 s.
  EXPECT_GE(rounds, 2u);
  // With 200 ms to a round, the eighth cannot begin before 1400 ms, and its second echo falls at
  // 1500 ms, right at the end.
  EXPECT_LE(rounds, 8u);
  // Both records describe echoes to the same address, one sent with TTL 1 and one with the full
  // TTL, so the same figures must hold for both.
  for (const Json* h : {&hop, &d}) {
    EXPECT_EQ((*h)["addresses"], Json::array({"127.0.0.1"}));
    // Loopback loses nothing, but the last echo waits only for what is left of the probe's time: on a
    // loaded machine it may be sent with a few milliseconds left and end as a timeout. Every earlier one
    // is answered.
    const uint64_t sent = (*h)["sent"].get<uint64_t>();
    const bool last_cut = (*h)["lastStatus"] == "timeout";
    // With 7 sent and the last one timed out, 6 must have been answered; with no timeout at the
    // end, all 7.
    const uint64_t answered = last_cut ? sent - 1 : sent;
    EXPECT_EQ((*h)["received"], answered) << h->dump();
    EXPECT_EQ((*h)["echoReplies"], answered) << h->dump();
    if (!last_cut) {
      EXPECT_EQ((*h)["lossPercent"], 0.0);
      EXPECT_EQ((*h)["lastStatus"], "echoReply");
      EXPECT_EQ((*h)["lastStatusCode"], 0);
    }
    EXPECT_GE((*h)["sent"].get<uint64_t>(), rounds);
    // A round cut short by the end may have sent its echo without being counted: after 7 rounds a
    // record shows 7 or 8 sent.
    EXPECT_LE((*h)["sent"].get<uint64_t>(), rounds + 1);
  }
  EXPECT_EQ(hop["ttl"], 1);
  EXPECT_EQ(d["ttl"], 128);

  // Once ended, the figures stand still.
  std::this_thread::sleep_for(120ms);
  // The whole state is compared, elapsedMs included, so a figure still computed from the clock
  // after the end would show here.
  EXPECT_EQ(status(), s);
}

TEST_F(Probe, StartRefusals) {
  const Json idle = status();
  // All of these fit the argument's type, 65535 being the largest 16-bit value, so they pass the
  // reading and are refused for the duration itself. 70000, in the strict-reading test, does not
  // get that far.
  for (int minutes : {0, 2, 3, 10, 16, 60, 65535}) {
    auto r = call("network_probe_start", {{"server", "live1"}, {"durationMinutes", minutes}});
    EXPECT_FALSE(r.ok) << minutes;
    EXPECT_EQ(r.text, "Выберите длительность 1, 5 или 15 минут.") << minutes;
  }
  // A refused start leaves no trace: neither the session id nor the chosen server or duration has
  // moved.
  EXPECT_EQ(status(), idle);

  for (auto [minutes, expected] :
       {std::pair{1, kMinuteMs}, std::pair{5, 5 * kMinuteMs}, std::pair{15, 15 * kMinuteMs}}) {
    Json s = ok("network_probe_start", {{"server", "live2"}, {"durationMinutes", minutes}});
    EXPECT_EQ(s["durationMs"], expected);
    // While a probe is resolving, running or stopping, no other start.
    auto again = call("network_probe_start", {{"server", "listen1"}, {"durationMinutes", 1}});
    // The second start names another server and is refused all the same: an engine runs one probe
    // at a time, whatever its target.
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "Проверка уже выполняется. Дождитесь её остановки.");
    Json stopping = ok("network_probe_stop");
    EXPECT_EQ(stopping["phase"], "stopping");
    EXPECT_EQ(wait_end(3s)["phase"], "stopped");
    // The phase can be "stopped" while the name is still being resolved, and the next turn of the
    // loop would then be refused for the busy resolver.
    wait_dns_idle();
  }
}

TEST(ProbeStart, RefusedInEveryActivePhaseAcceptedInTheOthers) {
  ::setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
  ::setenv("VZ_PROBE_MINUTE_MS", std::to_string(kMinuteMs).c_str(), 1);
  for (ProbePhase phase : {ProbePhase::Resolving, ProbePhase::Running, ProbePhase::Stopping}) {
    vz::NetworkProbeEngine engine;
    // The phase is written straight into the engine, with no worker behind it, so each phase is
    // tested without having to catch a live probe in it.
    engine.session->session.phase = phase;
    engine.session->session.sessionId = 4;
    auto start = vz::start_network_probe(engine, vz::ProbeServer::Live1, 1);
    EXPECT_FALSE(start.ok()) << vz::enum_name(phase);
    EXPECT_EQ(start.error_text(), "Проверка уже выполняется. Дождитесь её остановки.");
    // The id and the phase stay as set: the refusal comes before anything in the session is
    // replaced.
    EXPECT_EQ(engine.session->session.sessionId, 4u);
    EXPECT_EQ(engine.session->session.phase, phase);
  }
  for (ProbePhase phase : {ProbePhase::Idle, ProbePhase::Stopped, ProbePhase::Completed, ProbePhase::Error}) {
    vz::NetworkProbeEngine engine;
    engine.session->session.phase = phase;
    engine.session->session.sessionId = 4;
    // Leftovers of an earlier session: a new start must clear the rounds and the error, while the
    // id carries on from 4 to 5.
    engine.session->session.rounds = 9;
    engine.session->session.error = "earlier failure";
    auto start = vz::start_network_probe(engine, vz::ProbeServer::Live1, 1);
    ASSERT_TRUE(start.ok()) << vz::enum_name(phase) << ": " << start.error_text();
    EXPECT_EQ(start->sessionId, 5u);
    EXPECT_EQ(start->rounds, 0u);
    EXPECT_EQ(start->error, std::nullopt);
    vz::stop_network_probe(engine);
    const auto until = std::chrono::steady_clock::now() + 3s;
    // The stop has just moved the session to Stopping, so leaving that phase means the worker has
    // finished.
    while (vz::network_probe_snapshot(engine).phase == ProbePhase::Stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    wait_dns_idle();
  }
}

TEST_F(Probe, StopEndsTheSessionAndTheNextStartsAfresh) {
  // 15 short minutes are 22.5 s, far longer than this test waits, so the session can end only
  // through the stop.
  ok("network_probe_start", {{"server", "live1"}, {"durationMinutes", 15}});
  Json running = wait_phase("running", 2s);
  ASSERT_EQ(running["phase"], "running");
  // Time for a few echoes, so that the check for a non-zero `sent` below has something to find.
  std::this_thread::sleep_for(400ms);
  Json stopping = ok("network_probe_stop");
  EXPECT_EQ(stopping["phase"], "stopping");
  EXPECT_EQ(stopping["sessionId"], 1);
  const auto asked = std::chrono::steady_clock::now();
  Json stopped = wait_end(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "the worker notices the stop within an echo";
  EXPECT_EQ(stopped["phase"], "stopped");
  // A stop on request is an ordinary end and leaves no error text.
  EXPECT_EQ(stopped["error"], nullptr);
  EXPECT_FALSE(stopped["finishedAtMs"].is_null());
  EXPECT_LT(stopped["elapsedMs"].get<uint64_t>(), 15 * kMinuteMs);
  EXPECT_GT(stopped["destination"]["sent"].get<uint64_t>(), 0u);
  // Stopping an ended session answers it unchanged.
  EXPECT_EQ(ok("network_probe_stop"), stopped);

  // The same engine goes on to session 2 with its counters, hops and end time cleared. The fixture
  // sets no host for listen1, so how this probe ends is left open, except that it must not be
  // "stopped".
  Json next = ok("network_probe_start", {{"server", "listen1"}, {"durationMinutes", 1}});
  EXPECT_EQ(next["sessionId"], 2);
  EXPECT_EQ(next["phase"], "resolving");
  EXPECT_EQ(next["server"], "listen1");
  EXPECT_EQ(next["rounds"], 0);
  EXPECT_EQ(next["hops"], Json::array());
  EXPECT_EQ(next["destination"]["sent"], 0);
  EXPECT_EQ(next["finishedAtMs"], nullptr);
  // A stop flag raised for the earlier session does not reach this one.
  EXPECT_NE(wait_end(5s)["phase"], "stopped");
}

TEST_F(Probe, ResolutionFailuresEndInError) {
  struct Case {
    const char* host;
    const char* error_prefix;
  };
  // (A name the resolver does not know is a case of the namespace tests, where no query can hang.)
  const Case cases[] = {
      {"::1", "DNS не вернул IPv4-адрес выбранного сервера."},  // resolves, but to IPv6 only
      {"::ffff:127.0.0.1", "DNS не вернул IPv4-адрес выбранного сервера."},
  };
  // Both cases run on one engine: a session that ended in error does not block the next start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ::setenv("VZ_LISTEN9_HOST", c.host, 1);
    Json started = ok("network_probe_start", {{"server", "listen9"}, {"durationMinutes", 1}});
    // The host is shown as it was configured even when no address comes of it; destinationIp stays
    // null.
    EXPECT_EQ(started["host"], c.host);
    Json s = wait_end(15s);
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << s["error"];
    EXPECT_EQ(s["destinationIp"], nullptr);
    EXPECT_EQ(s["destination"]["sent"], 0);
    EXPECT_FALSE(s["finishedAtMs"].is_null());
  }
}

TEST_F(Probe, CommandArgumentsAreReadStrictly) {
  struct Case {
    Json args;
    const char* key;
  };
  // The minutes must be a whole number from 0 to 65535: 70000, -1, 1.5 and "5" all fail. Server
  // names are case-sensitive, and the object form is refused when its value is 1, while null is
  // accepted below.
  const Case cases[] = {
      {{{"server", "live1"}, {"durationMinutes", 70000}}, "durationMinutes"},
      {{{"server", "live1"}, {"durationMinutes", -1}}, "durationMinutes"},
      {{{"server", "live1"}, {"durationMinutes", 1.5}}, "durationMinutes"},
      {{{"server", "live1"}, {"durationMinutes", "5"}}, "durationMinutes"},
      {{{"server", "live1"}}, "durationMinutes"},
      {{{"server", "LIVE1"}, {"durationMinutes", 1}}, "server"},
      {{{"server", "listen3"}, {"durationMinutes", 1}}, "server"},
      {{{"server", {{"live1", 1}}}, {"durationMinutes", 1}}, "server"},
      {{{"durationMinutes", 1}}, "server"},
  };
  for (const auto& c : cases) {
    auto r = call("network_probe_start", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    // The message must name the offending key as well as the command; the reason after it is not
    // compared.
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `network_probe_start`";
    EXPECT_EQ(r.text.rfind(prefix, 0), 0u) << c.args.dump() << " → " << r.text;
  }
  // None of the refused calls opened a session, so the id is still that of an engine never
  // started.
  EXPECT_EQ(status()["sessionId"], 0);
  // The object form of the server names it too.
  Json s = ok("network_probe_start", {{"server", {{"listen9", nullptr}}}, {"durationMinutes", 1}});
  EXPECT_EQ(s["server"], "listen9");
  ok("network_probe_stop");
  wait_end(3s);
}

TEST_F(Probe, PoisonedStateAnswersItsText) {
  app_.states.get<vz::NetworkProbeEngine>().poison();
  for (const char* name : {"network_probe_status", "network_probe_stop", "network_probe_start"}) {
    // The arguments are valid for a start, so its refusal can come only from the poisoned state.
    // Status and stop get them too and still answer with the state's text, not with a complaint
    // about arguments.
    auto r = call(name, {{"server", "live1"}, {"durationMinutes", 1}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, "Диагностика недоступна") << name;
  }
}

}  // namespace
