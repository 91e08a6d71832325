/*
 * Feeds a generated sine into a FIFO that PulseAudio's pipe source reads, from a thread paced by
 * the steady clock. The constructor loads the module, opens the FIFO and starts the thread; the
 * destructor stops the thread before it takes the rest down. A click is requested and answered
 * through two atomics, while late wake-ups are gathered under a mutex.
 */
#include "support/pipe_source.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace vz::test {

PipeSource::PipeSource(const PulseServer& server, const std::string& name, unsigned rate, double frequency,
                       double amplitude, const std::string& format)
    : server_(server), rate_(rate), frequency_(frequency), amplitude_(amplitude) {
  fifo_ = server.runtime_dir() + "/" + name + ".fifo";
  ::unlink(fifo_.c_str());
  // The module makes the FIFO itself.
  module_ = server.pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo_,
                          "format=" + format, "rate=" + std::to_string(rate), "channels=1"});
  while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
  // A non-blocking open for writing fails when nobody has the FIFO open for reading, so the module
  // must be loaded first. The same flag makes a write to a full pipe return at once instead of
  // holding up the pacing.
  fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("cannot open the pipe source's FIFO: " + server.log());
  thread_ = std::thread([this] { run(); });
}

PipeSource::~PipeSource() {
  quit_ = true;
  // The thread must be gone before fd_ is closed, or run() could write to a closed or reused
  // descriptor.
  thread_.join();
  ::close(fd_);
  try {
    server_.pactl({"unload-module", module_});
  } catch (...) {}
  ::unlink(fifo_.c_str());
}

std::chrono::steady_clock::time_point PipeSource::click() {
  using namespace std::chrono_literals;
  // The old time is cleared before the request is raised. The other way round, the thread could
  // store its answer first and the clear would wipe it, leaving the loop below waiting.
  click_at_ = 0;
  want_click_ = true;
  while (click_at_ == 0) std::this_thread::sleep_for(100us);
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(click_at_.load()));
}

std::vector<PipeSource::Stall> PipeSource::stalls() const {
  std::lock_guard held(stalls_lock_);
  return stalls_;
}

void PipeSource::run() {
  using namespace std::chrono_literals;
  sched_param p{};
  p.sched_priority = 5;
  realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  // A 200th of a second is 5 ms: at 48,000 Hz that is 240 frames, or 480 bytes.
  const size_t n = rate_ / 200;
  std::vector<int16_t> chunk(n);
  // The count runs on across chunks, so the sine keeps its phase at each boundary.
  uint64_t frame = 0;
  auto next = std::chrono::steady_clock::now();
  bool behind = false;
  while (!quit_) {
    for (size_t i = 0; i < n; ++i, ++frame)
      chunk[i] = static_cast<int16_t>(
          std::lround(32767 * amplitude_ * std::sin(2 * M_PI * frequency_ * static_cast<double>(frame) / rate_)));
    const bool clicking = want_click_.exchange(false);
    if (clicking)
      for (size_t i = 0; i < rate_ / 1000; ++i) chunk[i] = 30000;
    // A full pipe (nobody reading yet) drops the chunk, as a device would.
    (void)!::write(fd_, chunk.data(), n * 2);
    if (clicking) click_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // The due time advances from the last due time, not from now, so lateness does not add up.
    // After a wake-up 23 ms late the next ones find about 18, 13, 8 and 3 ms, and only the last
    // clears behind.
    next += 5ms;
    std::this_thread::sleep_until(next);
    // A stall is noted once, at its first late wake-up; the chunks it owes then follow at once.
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - next);
    if (late >= 20ms && !behind) {
      std::lock_guard held(stalls_lock_);
      if (stalls_.size() < 100000) stalls_.push_back({std::chrono::system_clock::now(), late});
    }
    behind = late >= 5ms;
  }
}

}  // namespace vz::test
