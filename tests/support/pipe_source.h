// A microphone that delivers as a real one does: a pipe source of the private sound server, fed by a
// thread of the test at the real rate in 5 ms chunks of 16-bit mono sine. (module-sine-source has a fixed
// two-second latency and posts two seconds at once, far more than a voice ring of 186 ms can take, so a
// microphone made of it is heard for about 83 ms of every two seconds.)
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse_server.h"

namespace vz::test {

class PipeSource {
 public:
  // Loads module-pipe-source as `name` (its description is the module's own) in the sample `format` the
  // server is told (what is fed is 16-bit all the same) and starts feeding it.
  PipeSource(const PulseServer& server, const std::string& name, unsigned rate, double frequency, double amplitude,
             const std::string& format = "s16le");
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  // Writes a 1 ms full-scale click at the next chunk; answers when that chunk was handed to the server.
  std::chrono::steady_clock::time_point click();

  // Where the feeding thread woke 20 ms or more after its chunk was due (a loaded machine): the wall-clock
  // time it woke and how late it was. Such a stall is the test's, not the program's: the device it stands
  // for would have delivered on time.
  struct Stall {
    std::chrono::system_clock::time_point at;
    std::chrono::milliseconds late;
  };
  std::vector<Stall> stalls() const;
  // Whether the feeding thread runs at real-time priority, as a device's interrupt does (it is asked for,
  // and kept from a machine whose other work would stall it; without the right it runs as it can).
  bool realtime() const { return realtime_; }

 private:
  void run();
  const PulseServer& server_;
  unsigned rate_;
  double frequency_, amplitude_;
  std::string fifo_, module_;
  int fd_ = -1;
  std::atomic<bool> quit_{false}, want_click_{false}, realtime_{false};
  std::atomic<int64_t> click_at_{0};
  mutable std::mutex stalls_lock_;
  std::vector<Stall> stalls_;
  std::thread thread_;
};

}  // namespace vz::test
