// A private PulseAudio daemon for tests: null sinks (one or more, named and described), the native
// protocol on a socket in a temporary runtime folder, and monitor capture into memory. Starting it points
// this process's PulseAudio clients at it (PULSE_SERVER, PULSE_RUNTIME_PATH); stopping it kills the
// daemon and removes the folder. Every wait is bounded.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace vz::test
