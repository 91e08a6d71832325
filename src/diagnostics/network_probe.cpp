/*
 * Measures the route to a server with ICMP echoes on a background thread. start_network_probe
 * resets the shared session and starts a detached worker, which resolves the host on a second
 * detached thread and then works in rounds: one echo to the destination, then one per TTL until
 * the destination answers. Results are recorded under the session's mutex, and
 * network_probe_snapshot copies them out under the same mutex. Stopping sets a flag that the
 * worker polls, so stop_network_probe returns before the worker has ended; the worker itself
 * writes the final phase.
 */
#include "diagnostics/network_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "broadcast/broadcast_settings.h"
#include "platform/core/result.h"
#include "platform/env/settings.h"
#include "platform/icmp/icmp_echo.h"

namespace vz {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kDestinationTtl = 128;
constexpr uint8_t kMaxHops = 32;
constexpr uint32_t kPacketTimeoutMs = 700;
constexpr uint64_t kPacketIntervalMs = 100;
// Waiting in short steps lets a stop be noticed within about 10 ms instead of after the whole
// packet interval.
constexpr auto kPaceStep = 10ms;
constexpr auto kDnsPoll = 50ms;
constexpr size_t kMaxAddresses = 8;
// 33 bytes: the text and seven spaces.
constexpr std::string_view kPayload = "Velvicast route diagnostic       ";
static_assert(kPayload.size() == 33);

constexpr const char* kWorkerThreadName = "vlvc-network-probe";
constexpr const char* kDnsThreadName = "vlvc-probe-dns";

// Shared by all engines of the process. A running getaddrinfo cannot be cancelled, so a lookup
// that outlives its probe keeps this set and holds off the next one until it returns.
std::atomic<bool> g_probe_dns_busy{false};

// VZ_PROBE_DNS_TIMEOUT_MS: how long the worker waits for the name resolution (10 s).
std::chrono::milliseconds dns_limit() {
  return std::chrono::milliseconds(setting_int("VZ_PROBE_DNS_TIMEOUT_MS", 10000));
}
// VZ_PROBE_MINUTE_MS: the length of one minute of the chosen duration (60,000 ms).
uint64_t minute_ms() {
  int64_t v = setting_int("VZ_PROBE_MINUTE_MS", 60000);
  // Zero or a negative setting falls back to a real minute, as it would otherwise give a probe
  // with no time or a huge unsigned duration.
  return v > 0 ? uint64_t(v) : 60000;
}

// Linux keeps thread names to 15 bytes; the rest of the name is cut.
void name_this_thread(std::string_view name) {
  // The zeroed sixteenth byte ends the text: "vlvc-network-probe" becomes "vlvc-network-pr". A
  // longer name would be refused by pthread_setname_np, not shortened.
  char buf[16] = {};
  std::memcpy(buf, name.data(), std::min<size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), buf);
}

uint64_t unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : uint64_t(ms);
}

// Uses the steady clock, so a change of the system time does not lengthen or shorten a probe;
// unix_now_ms serves the start and finish times.
uint64_t ms_since(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  return ms < 0 ? 0 : uint64_t(ms);
}

// Stopping still counts as active, so a new probe cannot start until the old worker has written
// its final phase.
bool is_active(ProbePhase p) {
  return p == ProbePhase::Resolving || p == ProbePhase::Running || p == ProbePhase::Stopping;
}

std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::string system_text(const std::system_error& e) { return e.code().message(); }

// ---- name resolution -------------------------------------------------------------------------------

// One message at most: the address (host byte order) or an error text.
struct DnsChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<uint32_t>> message;
  // Set when the lookup thread ends, with or without a message. Closed and no message means that
  // the lookup threw.
  bool closed = false;
};

// The host's first IPv4 address (host byte order).
Result<uint32_t> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  // Asks for both address families, so a host with IPv6 alone gets its own error text below
  // instead of a general lookup failure.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), "0", &hints, &found);
  // For EAI_SYSTEM the reason is in errno; the other codes have texts of their own.
  if (rc != 0) return fail(std::string("DNS: ") + (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  std::optional<uint32_t> v4;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      v4 = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      break;
    }
  }
  ::freeaddrinfo(found);
  if (!v4) return fail("DNS не вернул IPv4-адрес выбранного сервера.");
  return *v4;
}

// Shares ownership of the channel, because the worker may give up and leave while getaddrinfo is
// still running.
void probe_dns_thread(std::string host, std::shared_ptr<DnsChannel> channel) {
  name_this_thread(kDnsThreadName);
  // Its destructor runs on every way out, including an exception: it closes the channel, wakes the
  // worker and frees the process-wide flag last.
  struct Finish {
    std::shared_ptr<DnsChannel>& ch;
    ~Finish() {
      {
        std::lock_guard lock(ch->mutex);
        ch->closed = true;
      }
      ch->cv.notify_all();
      g_probe_dns_busy.store(false);
    }
  } finish{channel};
  try {
    Result<uint32_t> result = resolve_ipv4(host);
    {
      std::lock_guard lock(channel->mutex);
      if (!channel->message) channel->message = std::move(result);
    }
    channel->cv.notify_all();
  } catch (...) {
    // The worker sees a channel closed without a message.
  }
}

// ---- echoes ----------------------------------------------------------------------------------------

struct Context {
  std::shared_ptr<SharedProbeSession> shared;
  // Belongs to this run alone. A later start gives the engine a new flag and leaves this one as it
  // is.
  std::shared_ptr<std::atomic<bool>> stop;
  Clock::time_point started_at;
  uint64_t duration_ms;
  std::string host;  // the server's host, as the session shows it

  bool stopped() const { return stop->load(); }
  bool time_over() const { return ms_since(started_at) >= duration_ms; }
};

// `answered` decides whether the packet enters the loss figures. A reply that is a timeout or has
// no address counts as answered but carries neither address nor round trip, so it is recorded as
// lost.
EchoOutcome outcome_of(const icmp::EchoResult& r) {
  EchoOutcome o;
  if (r.reply) {
    o.answered = true;
    o.statusCode = r.reply->status;
    if (r.reply->status != icmp::kRequestTimedOut && r.reply->address != 0) {
      o.replyAddress = r.reply->address;
      o.roundTripMs = r.reply->round_trip_ms;
    }
    return o;
  }
  o.statusCode = r.error_code;
  // Without a reply, these codes still describe what became of a packet on the network, so it
  // counts as sent. Other codes are treated as local failures and end the probe.
  switch (r.error_code) {
    case icmp::kDestNetUnreachable:
    case icmp::kDestHostUnreachable:
    case icmp::kDestProtocolUnreachable:
    case icmp::kDestPortUnreachable:
    case icmp::kRequestTimedOut:
    case icmp::kTtlExpiredTransit:
    case icmp::kTtlExpiredReassembly:
      o.answered = true;
      break;
    default:
      o.answered = false;
  }
  return o;
}

// Sends one echo and records its answer: false when the probe is stopped or over, and for a hop whether
// the destination itself answered; fails on a local send error.
Result<bool> send_icmp_echo(icmp::IcmpHandle& handle, const Context& ctx, uint32_t destination, uint8_t ttl,
                            bool to_destination) {
  if (ctx.stopped() || ctx.time_over()) return false;
  const auto sent_at = Clock::now();
  const uint64_t elapsed = ms_since(ctx.started_at);
  // Time may run out between the check above and here; the guard keeps the unsigned subtraction
  // from wrapping, and the timeout is then 1 ms. With 60,000 ms in all and 59,700 gone, the packet
  // waits 300 ms instead of 700.
  const uint64_t left = ctx.duration_ms > elapsed ? ctx.duration_ms - elapsed : 0;
  const uint32_t timeout = left == 0 ? 1 : uint32_t(std::min<uint64_t>(kPacketTimeoutMs, left));

  auto payload = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kPayload.data()), kPayload.size());
  const EchoOutcome outcome = outcome_of(handle.send_echo(destination, ttl, payload, timeout));
  // Both conditions are needed: a router on the way also answers with an address, but not with
  // success from the destination.
  const bool destination_answered = outcome.statusCode == icmp::kSuccess && outcome.replyAddress == destination;

  {
    // Taken after send_echo has returned, so a snapshot does not wait for the packet's timeout.
    std::lock_guard lock(ctx.shared->mutex);
    ProbeSession& s = ctx.shared->session;
    if (destination_answered) s.destinationReached = true;
    s.elapsedMs = ms_since(ctx.started_at);
    if (to_destination) {
      record_echo_outcome(s.destination, outcome, destination);
    } else {
      // A hop's entry is made at its first echo. TTLs are tried upwards from 1 and the limit grows
      // by one at a time, so the list stays in TTL order.
      auto it = std::find_if(s.hops.begin(), s.hops.end(), [&](const ProbeHop& h) { return h.ttl == ttl; });
      if (it == s.hops.end()) {
        s.hops.push_back(fresh_probe_hop(ttl));
        it = s.hops.end() - 1;
      }
      record_echo_outcome(*it, outcome, destination);
    }
  }

  // The failure is returned after recording, so the session also shows it among the hop's local
  // errors.
  if (!outcome.answered) {
    return fail("Windows ICMP: локальная ошибка " + std::to_string(outcome.statusCode) +
                ". Отправка пакета не подтверждена; она не включена в процент потерь.");
  }

  // The interval counts from the sending: a reply after 30 ms leaves about 70 ms to wait, and a
  // 700 ms timeout leaves none.
  while (Clock::now() - sent_at < std::chrono::milliseconds(kPacketIntervalMs)) {
    if (ctx.stopped() || ctx.time_over()) break;
    std::this_thread::sleep_for(kPaceStep);
  }
  return to_destination ? true : destination_answered;
}

// ---- the worker ------------------------------------------------------------------------------------

// Ends on a stop, at the end of the probe's time or on the first failure.
Result<void> run_network_probe(const Context& ctx) {
  // 1. Name resolution on a thread of its own, never waited for beyond the limit.
  bool expected = false;
  // The exchange lets one lookup through even if several workers arrive together. From here the
  // lookup thread clears the flag when it ends.
  if (!g_probe_dns_busy.compare_exchange_strong(expected, true))
    return fail("Windows ещё завершает предыдущий DNS-запрос.");
  auto channel = std::make_shared<DnsChannel>();
  try {
    std::thread(probe_dns_thread, ctx.host, channel).detach();
  } catch (const std::system_error& e) {
    // The lookup thread never started, so nobody else would clear the flag and later probes would
    // be refused.
    g_probe_dns_busy.store(false);
    return fail("Не удалось запустить DNS: " + system_text(e));
  }
  uint32_t destination = 0;
  const auto dns_started = Clock::now();
  const auto limit = dns_limit();
  for (;;) {
    // A stop is no failure; network_probe_thread reads the flag and sets the phase to Stopped.
    if (ctx.stopped()) return {};
    if (Clock::now() - dns_started >= limit)
      return fail("DNS не ответил за 10 секунд. Проверьте подключение и повторите позже.");
    std::unique_lock lock(channel->mutex);
    // Wakes at least every 50 ms so that the loop can check the stop flag and the time limit. The
    // wait releases the channel's mutex, which the lookup thread needs to deliver.
    channel->cv.wait_for(lock, kDnsPoll, [&] { return channel->message.has_value() || channel->closed; });
    // Checked before `closed`, since a finished lookup may have set both by now.
    if (channel->message) {
      if (!*channel->message) return channel->message->failure();
      // The first star opens the optional, the second the result inside it.
      destination = **channel->message;
      break;
    }
    if (channel->closed) return fail("Сбой DNS-запроса Windows.");
  }

  // 2.–3.
  if (ctx.stopped() || ctx.time_over()) return {};
  {
    std::lock_guard lock(ctx.shared->mutex);
    ctx.shared->session.destinationIp = dotted(destination);
    // Checking the flag under the mutex keeps Running from overwriting a Stopping that was set
    // during the lookup.
    if (!ctx.stopped()) ctx.shared->session.phase = ProbePhase::Running;
  }

  // 4. The handle closes on every way out.
  int open_error = 0;
  auto handle = icmp::IcmpHandle::open(icmp::SocketKind::Automatic, &open_error);
  if (!handle) return fail("Не удалось открыть Windows ICMP (код " + std::to_string(open_error) + ").");

  // 5. Rounds.
  uint8_t hop_limit = kMaxHops;
  while (!ctx.stopped()) {
    if (ctx.time_over()) break;
    const Result<bool> direct = send_icmp_echo(*handle, ctx, destination, kDestinationTtl, true);
    if (!direct) return direct.failure();
    // For the destination's own echo, false means that the probe was stopped or its time is over.
    if (!*direct) break;
    bool reached = false;
    for (unsigned ttl = 1; ttl <= hop_limit; ++ttl) {
      // Rechecked at each hop because a false answer below may mean a stop as well as a hop that
      // is not the destination.
      if (ctx.stopped() || ctx.time_over()) break;
      const Result<bool> hop = send_icmp_echo(*handle, ctx, destination, uint8_t(ttl), false);
      if (!hop) return hop.failure();
      if (*hop) {
        // Later rounds go no further than the TTL at which the destination answered.
        hop_limit = uint8_t(ttl);
        reached = true;
        break;
      }
    }
    // If the destination did not answer, the next round tries one hop more, in case the route has
    // grown: 12 becomes 13, while 32 stays 32 because min(32, 31) + 1 is 32.
    if (!reached) hop_limit = uint8_t(std::min<unsigned>(hop_limit, kMaxHops - 1) + 1);
    // A round cut short by a stop or by the end of the time is not counted.
    if (!ctx.stopped() && !ctx.time_over()) {
      std::lock_guard lock(ctx.shared->mutex);
      ctx.shared->session.rounds += 1;
    }
  }
  return {};
}

void network_probe_thread(Context ctx) {
  name_this_thread(kWorkerThreadName);
  Result<void> ran;
  // An exception leaving a thread function would end the process, so it becomes an error of the
  // probe.
  try {
    ran = run_network_probe(ctx);
  } catch (...) {
    ran = fail("Сбой фоновой диагностики маршрута.");
  }
  std::lock_guard lock(ctx.shared->mutex);
  ProbeSession& s = ctx.shared->session;
  s.elapsedMs = ms_since(ctx.started_at);
  s.finishedAtMs = unix_now_ms();
  // A stop takes precedence over a failure for the phase, though the error text below is still
  // filled when the run failed.
  if (ctx.stopped())
    s.phase = ProbePhase::Stopped;
  else if (ran)
    s.phase = ProbePhase::Completed;
  else
    s.phase = ProbePhase::Error;
  s.error = ran ? std::nullopt : std::optional<std::string>(ran.error_text());
}

}  // namespace

// ---- public ----------------------------------------------------------------------------------------

ProbeHop fresh_probe_hop(uint8_t ttl) {
  ProbeHop hop;
  hop.ttl = ttl;
  return hop;
}

ProbeSession default_probe_state() {
  ProbeSession s;
  s.host = probe_server_host(ProbeServer::Live1);
  s.destination = fresh_probe_hop(kDestinationTtl);
  s.maxHops = kMaxHops;
  s.packetIntervalMs = kPacketIntervalMs;
  s.packetTimeoutMs = kPacketTimeoutMs;
  // Equals 15 minutes of 60,000 ms, the longest duration on offer; start_network_probe replaces it
  // with the chosen one.
  s.durationMs = 900000;
  return s;
}

NetworkProbeEngine::NetworkProbeEngine()
    : session(std::make_shared<SharedProbeSession>()), stop_requested(std::make_shared<std::atomic<bool>>(false)) {
  session->session = default_probe_state();
}

std::string probe_server_host(ProbeServer server) {
  switch (server) {
    case ProbeServer::Live1:
      return broadcast::live_host(LiveServer::Live1);
    case ProbeServer::Live2:
      return broadcast::live_host(LiveServer::Live2);
    case ProbeServer::Listen1:
      return setting_text("VZ_LISTEN1_HOST", "listen1.velvicast.com");
    case ProbeServer::Listen2:
      return setting_text("VZ_LISTEN2_HOST", "listen2.velvicast.com");
    case ProbeServer::Listen6:
      return setting_text("VZ_LISTEN6_HOST", "listen6.velvicast.com");
    case ProbeServer::Listen7:
      return setting_text("VZ_LISTEN7_HOST", "listen7.velvicast.com");
    case ProbeServer::Listen8:
      return setting_text("VZ_LISTEN8_HOST", "listen8.velvicast.com");
    case ProbeServer::Listen9:
      return setting_text("VZ_LISTEN9_HOST", "listen9.velvicast.com");
  }
  // Reached only with a value that is none of the enumerators.
  return {};
}

bool probe_dns_busy() { return g_probe_dns_busy.load(); }

ProbeSession network_probe_snapshot(const NetworkProbeEngine& engine) {
  ProbeSession copy;
  {
    std::lock_guard lock(engine.session->mutex);
    copy = engine.session->session;
  }
  // The worker updates the stored time only after an echo, so an active probe gets the current
  // value here. A finished one keeps the time its worker wrote last.
  if (is_active(copy.phase) && engine.started_at) copy.elapsedMs = ms_since(*engine.started_at);
  return copy;
}

ProbeSession stop_network_probe(NetworkProbeEngine& engine) {
  // The flag is set before the mutex is taken. The worker checks it under the same mutex before it
  // enters Running, so either it sees the stop or Stopping is written after Running.
  engine.stop_requested->store(true);
  {
    std::lock_guard lock(engine.session->mutex);
    // A finished probe keeps its final phase.
    if (is_active(engine.session->session.phase)) engine.session->session.phase = ProbePhase::Stopping;
  }
  return network_probe_snapshot(engine);
}

// Replaces stop_requested and started_at without holding the session's mutex, so calls on one
// engine must not overlap.
Result<ProbeSession> start_network_probe(NetworkProbeEngine& engine, ProbeServer server, uint16_t duration_minutes) {
  if (duration_minutes != 1 && duration_minutes != 5 && duration_minutes != 15)
    return fail("Выберите длительность 1, 5 или 15 минут.");
  const ProbeSession current = network_probe_snapshot(engine);
  if (is_active(current.phase)) return fail("Проверка уже выполняется. Дождитесь её остановки.");
  // An early refusal with a clear text; the worker still has to claim the flag itself, as another
  // engine may take it in between.
  if (g_probe_dns_busy.load()) return fail("Windows ещё завершает предыдущий DNS-запрос. Повторите позже.");
  // A new flag instead of a reset one, so an earlier worker's stop request can never be withdrawn.
  engine.stop_requested = std::make_shared<std::atomic<bool>>(false);
  const auto started = Clock::now();
  engine.started_at = started;

  ProbeSession fresh = default_probe_state();
  // The number grows by one with each start, so a reader of snapshots can tell one run from the
  // next.
  fresh.sessionId = current.sessionId + 1;
  fresh.phase = ProbePhase::Resolving;
  fresh.server = server;
  fresh.host = probe_server_host(server);
  fresh.startedAtMs = unix_now_ms();
  fresh.durationMs = uint64_t(duration_minutes) * minute_ms();
  {
    std::lock_guard lock(engine.session->mutex);
    engine.session->session = fresh;
  }

  Context ctx{engine.session, engine.stop_requested, started, fresh.durationMs, fresh.host};
  try {
    std::thread(network_probe_thread, ctx).detach();
  } catch (const std::system_error& e) {
    std::string text = "Не удалось запустить диагностику: " + system_text(e);
    std::lock_guard lock(engine.session->mutex);
    // The session already says Resolving and no worker will change it; left that way it would
    // count as active and block further starts.
    engine.session->session.phase = ProbePhase::Error;
    engine.session->session.error = text;
    engine.session->session.finishedAtMs = unix_now_ms();
    return fail(std::move(text));
  }
  return fresh;
}

void record_echo_outcome(ProbeHop& hop, const EchoOutcome& outcome, uint32_t destination) {
  hop.lastStatusCode = outcome.statusCode;
  hop.lastMs.reset();
  // A local error is kept out of `sent`, so it leaves the loss percentage as it was.
  if (!outcome.answered) {
    hop.localErrors += 1;
    hop.lastStatus = "localError";
    return;
  }
  hop.sent += 1;
  switch (outcome.statusCode) {
    case icmp::kSuccess:
      hop.lastStatus = "echoReply";
      break;
    case icmp::kRequestTimedOut:
      hop.lastStatus = "timeout";
      break;
    case icmp::kTtlExpiredTransit:
      hop.lastStatus = "ttlExpired";
      break;
    default:
      hop.lastStatus = "icmpError";
      break;
  }
  // Any answer with an address counts as received, including a router's expired TTL, so loss is
  // measured for intermediate hops too.
  if (outcome.replyAddress) {
    hop.received += 1;
    std::string text = dotted(*outcome.replyAddress);
    if (hop.lastAddress && *hop.lastAddress != text) hop.addressChanges += 1;
    hop.lastAddress = text;
    // Keeps the first 8 different addresses; later ones still show in lastAddress and
    // addressChanges.
    if (hop.addresses.size() < kMaxAddresses &&
        std::find(hop.addresses.begin(), hop.addresses.end(), text) == hop.addresses.end())
      hop.addresses.push_back(text);
    if (outcome.statusCode == icmp::kSuccess && *outcome.replyAddress == destination) hop.echoReplies += 1;
    const uint32_t rtt = outcome.roundTripMs.value_or(0);
    hop.rttSamples += 1;
    hop.rttTotalMs += rtt;
    hop.lastMs = rtt;
    hop.bestMs = hop.bestMs ? std::min(*hop.bestMs, rtt) : rtt;
    hop.worstMs = hop.worstMs ? std::max(*hop.worstMs, rtt) : rtt;
    hop.averageMs = double(hop.rttTotalMs) / double(hop.rttSamples);
  }
  hop.lost = hop.sent - hop.received;
  // `sent` was raised above, so the divisor is at least 1. With 20 sent and 19 received, 1 is
  // lost, which gives 5.0 percent.
  hop.lossPercent = double(hop.lost) * 100.0 / double(hop.sent);
}

}  // namespace vz
