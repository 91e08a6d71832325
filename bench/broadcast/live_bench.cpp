// The LIVE path against the MP3 encoder alone: the same audio encoded by the component, once straight
// into memory, once through the tap's channel, the session's streaming loop and a loopback socket to a
// local sink. Also the delay from handing a chunk to the channel until its bytes reach the sink.
#include <arpa/inet.h>
#include <dirent.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "../support/figures.h"
#include "broadcast/broadcast_controller.h"
#include "broadcast/live_session.h"
#include "broadcast_support/https_stub.h"

using namespace vz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kChunks = 1000;  // about 23 s of audio
constexpr uint32_t kKbps = 128;

// Accepts source connections, answers OK and reads everything, noting when bytes arrive.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Sink() {
    quit_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  void run() {
    while (!quit_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char ch;
      while (req.find("\r\n\r\n") == std::string::npos && recv(c, &ch, 1, 0) == 1) req += ch;
      const char ok[] = "HTTP/1.0 200 OK\r\n\r\n";
      (void)!send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
      char buf[65536];
      while (!quit_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        bytes_ += static_cast<uint64_t>(n);
      }
      close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread thread_;
};

struct World {
  vz::testing::TempDir local{"vz-bench-local-"};
  vz::testing::HttpsStub https;
  Sink sink;
  std::vector<std::vector<int16_t>> audio;
  World() {
    setenv("LOCALAPPDATA", local.path().c_str(), 1);
    setenv("VZ_SERVICE_WEB_HOST", https.host().c_str(), 1);
    setenv("VZ_CA_FILE", https.ca_file().c_str(), 1);
    setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
    setenv("VZ_LIVE_PORT", std::to_string(sink.port()).c_str(), 1);
    https.set_routes(Json{{"/users/bench/status.json", {{"status", 200}, {"body", R"({"port":1})"}}}});
    size_t n = 0;
    for (size_t c = 0; c < kChunks; ++c) {
      std::vector<int16_t> chunk(kPcmChunkSamples);
      for (size_t i = 0; i < chunk.size(); i += 2, ++n) {
        chunk[i] = static_cast<int16_t>(8000 * std::sin(n * 2 * M_PI * 440 / 44100.0));
        chunk[i + 1] = static_cast<int16_t>(8000 * std::sin(n * 2 * M_PI * 660 / 44100.0));
      }
      audio.push_back(std::move(chunk));
    }
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

std::unique_ptr<broadcast::LiveEncoder> new_encoder() {
  auto loaded = mp3_component_encoder_source().load(kKbps);
  if (!loaded.ok()) {
    std::fprintf(stderr, "encoder: %s\n", loaded.error_text().c_str());
    std::exit(2);
  }
  return std::move(loaded).value();
}

// A running session fed from our own channel.
struct RunningSession {
  PcmSender sender;
  std::shared_ptr<broadcast::StopSignal> stop = std::make_shared<broadcast::StopSignal>();
  std::shared_ptr<broadcast::StatusCell> status = std::make_shared<broadcast::StatusCell>();
  std::thread thread;

  RunningSession() {
    auto [tx, rx] = make_pcm_channel(kBroadcastChannelChunks);
    sender = std::move(tx);
    broadcast::SessionInputs in;
    in.config.stationLogin = "bench";
    in.config.password = "bench";
    in.config.bitrateKbps = kKbps;
    in.config.reconnectEnabled = true;
    in.chunks = std::move(rx);
    in.stop = stop;
    in.status = status;
    in.pending_metadata = std::make_shared<broadcast::TextCell>();
    in.first_encoder = new_encoder();
    thread = std::thread([in = std::move(in)]() mutable { broadcast::run_broadcast_session(std::move(in)); });
    while (status->read().value_or(BroadcastStatus{}).state != "live") std::this_thread::sleep_for(1ms);
  }
  // Closing the channel ends the streaming once everything queued has been sent; the session then
  // leaves "live" and is told to stop before it would reconnect.
  void finish() {
    sender = PcmSender();
    while (status->read().value_or(BroadcastStatus{}).state == "live") std::this_thread::sleep_for(100us);
  }
  ~RunningSession() {
    stop->set();
    sender = PcmSender();
    if (thread.joinable()) thread.join();
  }
};

// CPU seconds each thread of this process has run so far, by thread id (from the kernel's schedstat).
std::map<pid_t, double> thread_cpu_seconds() {
  std::map<pid_t, double> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) out[static_cast<pid_t>(std::atoi(e->d_name))] = ns * 1e-9;
      std::fclose(f);
    }
  }
  closedir(dir);
  return out;
}

// CPU time of the calling thread.
double own_thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The audio encoded straight into memory, on this thread; answers the CPU seconds it took.
double encoder_alone_cpu() {
  World& w = world();
  auto encoder = new_encoder();
  std::vector<uint8_t> out;
  out.reserve(16384);
  uint64_t total = 0;
  const double t0 = own_thread_cpu_seconds();
  for (const auto& chunk : w.audio) {
    out.clear();
    encoder->encode(chunk, out);
    total += out.size();
  }
  const double spent = own_thread_cpu_seconds() - t0;
  benchmark::DoNotOptimize(total);
  return spent;
}

// The same audio through the channel, the session and the socket to the sink; answers the CPU seconds of
// the session's own threads only (those that were not there before it started), so that the sink that
// reads the socket, the status server and the thread feeding the channel are not counted.
double live_path_cpu() {
  World& w = world();
  const auto before_session = thread_cpu_seconds();
  RunningSession session;
  std::map<pid_t, double> start;
  for (const auto& [tid, cpu] : thread_cpu_seconds())
    if (!before_session.count(tid)) start[tid] = cpu;
  for (const auto& chunk : w.audio) {
    while (session.sender.try_send(chunk.data(), chunk.size()) == PcmSend::Full)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  session.finish();
  double spent = 0;
  for (const auto& [tid, cpu] : thread_cpu_seconds()) {
    if (before_session.count(tid)) continue;
    auto it = start.find(tid);
    spent += cpu - (it == start.end() ? 0.0 : it->second);
  }
  session.stop->set();
  session.thread.join();
  return spent;
}

void BM_EncoderAlone(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(encoder_alone_cpu());
}
BENCHMARK(BM_EncoderAlone)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LivePath(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(live_path_cpu());
}
BENCHMARK(BM_LivePath)->Unit(benchmark::kMillisecond)->UseManualTime();

// The goal's ratio from runs of the two taken in turn (the order alternating), so that a change of
// machine speed between them affects both sides of each pair alike: the median of the pairs' ratios and
// their spread.
struct PairedRatio {
  double median = 0, low = 0, high = 0;
};
PairedRatio paired_ratio(int pairs) {
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    double enc = 0, live = 0;
    if (i % 2 == 0) {
      enc = encoder_alone_cpu();
      live = live_path_cpu();
    } else {
      live = live_path_cpu();
      enc = encoder_alone_cpu();
    }
    if (enc > 0) ratios.push_back(live / enc);
  }
  if (ratios.empty()) return {};
  const vz::bench::Spread s = vz::bench::spread_of(ratios);
  return {s.median, s.low, s.high};
}

// Chunks handed over at the pace of the air (one every 23 ms). Whenever new bytes reach the sink, the
// delay is measured from the oldest chunk handed over since the previous bytes arrived (the encoder
// does not answer every chunk with a frame, so this is the longest wait any chunk had).
void BM_TapToSocketDelay(benchmark::State& state) {
  World& w = world();
  double worst = 0, sum = 0;
  int seen = 0;
  for (auto _ : state) {
    RunningSession session;
    std::optional<Clock::time_point> oldest_pending;
    uint64_t last_bytes = w.sink.bytes();
    for (size_t c = 0; c < 200; ++c) {
      const auto t0 = Clock::now();
      session.sender.try_send(w.audio[c].data(), w.audio[c].size());
      if (!oldest_pending) oldest_pending = t0;
      while (Clock::now() < t0 + 23ms) {
        if (w.sink.bytes() != last_bytes) {
          last_bytes = w.sink.bytes();
          if (oldest_pending) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - *oldest_pending).count();
            worst = std::max(worst, ms);
            sum += ms;
            ++seen;
            oldest_pending.reset();
          }
        }
        std::this_thread::sleep_for(100us);
      }
    }
    if (oldest_pending)  // still waiting at the end counts as its wait so far
      worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - *oldest_pending).count());
    session.finish();
  }
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = seen ? sum / seen : 0;
}
BENCHMARK(BM_TapToSocketDelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find('/'));
      const double per = r.real_accumulated_time / static_cast<double>(r.iterations);
      if (!best.count(name) || per < best[name]) best[name] = per;
      auto it = r.counters.find("worst_ms");
      if (it != r.counters.end()) worst_delay = std::max(worst_delay, static_cast<double>(it->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
  double worst_delay = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // --max-ratio fails the run above the given ratio; the goal itself (1.2) is always reported.
  double max_ratio = 0, max_delay = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-ratio=", 12) == 0)
      max_ratio = std::atof(argv[i] + 12);
    else if (std::strncmp(argv[i], "--max-delay-ms=", 15) == 0)
      max_delay = std::atof(argv[i] + 15);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool ok = true;
  if (max_ratio > 0) {
    const PairedRatio r = paired_ratio(7);
    std::printf(
        "LIVE path (session's threads) / encoder alone CPU time ratio: %.3f (spread %.3f..%.3f, median of 7 "
        "interleaved pairs; goal <= 1.2, fails above %.2f)\n",
        r.median, r.low, r.high, max_ratio);
    if (r.median <= 0 || r.median > max_ratio) ok = false;
  }
  if (reporter.best.count("BM_TapToSocketDelay")) {
    // The goal is the printed verdict; the suite's bound (--max-delay-ms) is ten times looser, for a path
    // that stalls, not for a busy machine that held the sending thread back for a moment.
    std::printf(
        "worst tap-to-socket delay: %.1f ms (goal < 500: %s%s)\n", reporter.worst_delay,
        reporter.worst_delay < 500 ? "met" : "not met",
        max_delay > 0 ? (", fails at or above " + std::to_string(static_cast<int>(max_delay)) + " ms").c_str() : "");
    if (max_delay > 0 && reporter.worst_delay >= max_delay) ok = false;
  }
  return ok ? 0 : 1;
}
