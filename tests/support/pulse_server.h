// A private PulseAudio daemon for tests: null sinks (one or more, named and described), the native
// protocol on a socket in a temporary runtime folder, and monitor capture into memory. Starting it points
// this process's PulseAudio clients at it (PULSE_SERVER, PULSE_RUNTIME_PATH); stopping it kills the
// daemon and removes the folder. Every wait is bounded.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/signal.h"

namespace vz::test {

struct NullSinkSpec {
  std::string name;         // the sink's PulseAudio name
  std::string description;  // what device lists show
  unsigned rate = 44100;
  unsigned channels = 2;
};

// Records a sink's monitor with parec as interleaved float32 stereo at 44,100 Hz (or what was asked).
class MonitorCapture {
 public:
  MonitorCapture(pid_t pid, int fd, unsigned channels, unsigned rate);
  ~MonitorCapture();
  // Frames captured so far (a copy).
  std::vector<float> samples() const;
  size_t frames() const;
  unsigned channels() const { return channels_; }
  unsigned rate() const { return rate_; }
  // Waits until at least `frames` frames are in; false on time-out.
  bool wait_for_frames(size_t frames, std::chrono::milliseconds limit) const;
  void stop();

 private:
  pid_t pid_;
  int fd_;
  unsigned channels_, rate_;
  mutable std::mutex m_;
  std::vector<float> data_;
  std::string partial_;
  std::thread reader_;
};

class PulseServer {
 public:
  // Starts the daemon with these sinks; the first is the default sink. Throws std::runtime_error with
  // the daemon's log when it does not answer within `limit`.
  explicit PulseServer(std::vector<NullSinkSpec> sinks, std::chrono::milliseconds limit = std::chrono::seconds(15));
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::string& runtime_dir() const { return dir_; }
  // The daemon's process (for benchmarks that count its processor time).
  pid_t pid() const { return pid_; }
  std::map<std::string, std::string> client_env() const;

  // pactl against this server; returns its output, throws on failure.
  std::string pactl(const std::vector<std::string>& args) const;
  void add_sink(const NullSinkSpec& sink);
  void remove_sink(const std::string& name);
  // A source that plays an endless sine (module-sine-source); its description is the module's own
  // ("Sine source at <frequency> Hz" or similar).
  void add_sine_source(const std::string& name, unsigned frequency, unsigned rate = 44100);
  // Unloads the module that made the source `name` (module-sine-source).
  void remove_source(const std::string& name);
  void set_default_sink(const std::string& name);

  // Starts recording the monitor of `sink`.
  std::unique_ptr<MonitorCapture> capture(const std::string& sink, unsigned channels = 2, unsigned rate = 44100) const;

  // The daemon's log so far (for failure messages).
  std::string log() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::map<std::string, std::string> saved_env_;
};

// A tone's level on a capture once it has settled. The capture is read from now on, half a second at a
// time; each reading is the median of the piece's 50 ms windows after its underrun blocks are taken out,
// so that neither a block of silence nor what the sound server still held from before decides it. Done
// when two readings in a row agree within `agree`, the first of them no earlier than the first reading
// for which `moved` holds (when given: the capture may trail a change by more than a reading), or after
// `limit` (then `settled` is false). `seen` lists every reading, for a failure message.
struct SettledLevel {
  double level = 0;
  bool settled = false;
  std::string seen;
};
template <class Capture>
SettledLevel settled_level(const Capture& cap, double hz, const std::function<bool(double)>& moved = nullptr,
                           double agree = 0.005, std::chrono::milliseconds limit = std::chrono::seconds(20),
                           unsigned rate = 44100) {
  using namespace std::chrono_literals;
  SettledLevel out;
  const auto end = std::chrono::steady_clock::now() + limit;
  const size_t piece = rate / 2;
  size_t from = cap.frames();
  bool first = true, has_moved = !moved;
  while (std::chrono::steady_clock::now() < end && cap.wait_for_frames(from + piece, 10s)) {
    const auto all = cap.samples();
    std::vector<float> x(all.begin() + static_cast<std::ptrdiff_t>(from * 2),
                         all.begin() + static_cast<std::ptrdiff_t>((from + piece) * 2));
    from += piece;
    size_t dropped = 0;
    x = without_gaps(x, 2, 64, &dropped);
    const double v = median(tone_amplitudes(x, rate, 0, x.size() / 2, hz, rate / 20, rate / 40));
    char text[64];
    std::snprintf(text, sizeof text, "%s%.4f", out.seen.empty() ? "" : ", ", v);
    out.seen += text;
    if (dropped > 0) {
      std::snprintf(text, sizeof text, " (%zu frames of underrun left out)", dropped);
      out.seen += text;
    }
    if (!has_moved && moved(v)) {
      has_moved = true;
      first = true;
    }
    if (!has_moved) {
      out.level = v;
      continue;
    }
    if (!first && std::fabs(v - out.level) <= agree) {
      out.level = v;
      out.settled = true;
      return out;
    }
    out.level = v;
    first = false;
  }
  return out;
}

}  // namespace vz::test
