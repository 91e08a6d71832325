/*
 * Runs a pulseaudio daemon in a temporary folder, steers it with pactl and records its monitors
 * with parec. The constructor writes the daemon's script, points this process's environment at its
 * socket and polls until it answers; the destructor ends the daemon, restores the environment and
 * removes the folder. Each capture has a reader thread that turns the pipe's bytes into floats
 * under a mutex, which the query methods also take.
 */
#include "support/pulse_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace vz::test {
namespace {

// The double quotes keep the property list together as one module argument, and the single quotes
// inside let the description hold spaces. The description itself must therefore contain neither
// kind of quote.
std::string sink_args(const NullSinkSpec& s) {
  return "sink_name=" + s.name + " rate=" + std::to_string(s.rate) + " channels=" + std::to_string(s.channels) +
         " sink_properties=\"device.description='" + s.description + "'\"";
}

const char* kEnvNames[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG", "PULSE_STATE_PATH"};

}  // namespace

PulseServer::PulseServer(std::vector<NullSinkSpec> sinks, std::chrono::milliseconds limit) {
  dir_ = make_temp_dir("vz-pulse");
  {
    std::ofstream pa(dir_ + "/server.pa");
    pa << "load-module module-native-protocol-unix socket=" << dir_ << "/native auth-anonymous=1\n";
    for (auto& s : sinks) pa << "load-module module-null-sink " << sink_args(s) << "\n";
    if (!sinks.empty()) pa << "set-default-sink " << sinks.front().name << "\n";
  }
  {
    std::ofstream cc(dir_ + "/client.conf");
    // Without this a client that finds no daemon could start one of its own, and the polling below
    // might get its answer from the wrong server.
    cc << "autospawn = no\n";
  }
  // The old values are saved before they are overwritten. A variable that was not set gets no
  // entry, which tells the destructor to unset it rather than restore it.
  for (const char* n : kEnvNames)
    if (const char* v = std::getenv(n)) saved_env_[n] = v;
  for (auto& [k, v] : client_env()) setenv(k.c_str(), v.c_str(), 1);

  std::map<std::string, std::string> env = client_env();
  // Both folders are moved under dir_, so the user's own PulseAudio settings stay out of the test.
  env["HOME"] = dir_;
  env["XDG_CONFIG_HOME"] = dir_ + "/config";
  env.erase("PULSE_SERVER");
  // Here -n skips the default script and -F loads the one written above. Staying in the foreground
  // makes pid_ the daemon itself, so terminate reaches it, and an idle time of -1 keeps it up
  // while no client is connected.
  pid_ = spawn({"pulseaudio", "-n", "-F", dir_ + "/server.pa", "--exit-idle-time=-1", "--daemonize=no",
                "--use-pid-file=no", "--system=no", "--disallow-exit", "--log-target=stderr", "--log-level=notice"},
               nullptr, env, dir_ + "/daemon.log");
  if (pid_ < 0) throw std::runtime_error("cannot start pulseaudio");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The daemon needs a moment to open its socket, so failing calls are expected at first. Each
    // try has its own 3 s bound, so one that hangs cannot stop the loop from reaching its deadline
    // check.
    auto r = run({"pactl", "info"}, std::chrono::seconds(3), client_env());
    if (r.exit_code == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::string l = log();
      terminate(pid_);
      pid_ = -1;
      throw std::runtime_error("pulseaudio did not answer: " + r.output + "\n" + l);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseServer::~PulseServer() {
  // The daemon goes first, because its socket and log lie in the folder removed at the end.
  terminate(pid_);
  for (const char* n : kEnvNames) {
    auto it = saved_env_.find(n);
    if (it != saved_env_.end())
      setenv(n, it->second.c_str(), 1);
    else
      unsetenv(n);
  }
  remove_tree(dir_);
}

std::map<std::string, std::string> PulseServer::client_env() const {
  return {{"PULSE_SERVER", "unix:" + dir_ + "/native"},
          {"PULSE_RUNTIME_PATH", dir_},
          {"PULSE_STATE_PATH", dir_ + "/state"},
          {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"}};
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv, std::chrono::seconds(10), client_env());
  // A call that ran out of time has exit code -1, so it throws here too.
  if (r.exit_code != 0) throw std::runtime_error("pactl failed: " + r.output);
  return r.output;
}

void PulseServer::add_sink(const NullSinkSpec& s) {
  pactl({"load-module", "module-null-sink", "sink_name=" + s.name, "rate=" + std::to_string(s.rate),
         "channels=" + std::to_string(s.channels), "sink_properties=\"device.description='" + s.description + "'\""});
}

void PulseServer::add_sine_source(const std::string& name, unsigned frequency, unsigned rate) {
  pactl({"load-module", "module-sine-source", "source_name=" + name, "rate=" + std::to_string(rate),
         "frequency=" + std::to_string(frequency)});
}

void PulseServer::set_default_sink(const std::string& name) { pactl({"set-default-sink", name}); }

namespace {
// Unloads the first module of `module` whose arguments hold `key` as a whole word.
void unload_by_argument(const PulseServer& s, const std::string& module, const std::string& key) {
  // Each line holds a module's index, name and arguments. For the key "sink_name=out", a line with
  // "sink_name=out rate=44100" matches, while "sink_name=out2" is passed over because a '2'
  // follows the key. A key at the very end of the line counts as followed by a space.
  std::istringstream in(s.pactl({"list", "short", "modules"}));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(module) == std::string::npos) continue;
    auto pos = line.find(key);
    if (pos == std::string::npos) continue;
    char after = pos + key.size() < line.size() ? line[pos + key.size()] : ' ';
    if (after != ' ' && after != '\t') continue;
    // The index picks out this one module; unloading by name would take down every module of that
    // kind.
    s.pactl({"unload-module", line.substr(0, line.find_first_of(" \t"))});
    return;
  }
  throw std::runtime_error("no " + module + " with " + key);
}
}  // namespace

void PulseServer::remove_source(const std::string& name) {
  unload_by_argument(*this, "module-sine-source", "source_name=" + name);
}

void PulseServer::remove_sink(const std::string& name) {
  unload_by_argument(*this, "module-null-sink", "sink_name=" + name);
}

// The recorder's messages go to a log file, so the pipe carries nothing but samples. The pid and
// the descriptor pass to the returned object, which ends the process and closes the pipe.
std::unique_ptr<MonitorCapture> PulseServer::capture(const std::string& sink, unsigned channels, unsigned rate) const {
  int fd = -1;
  pid_t pid = spawn({"parec", "-d", sink + ".monitor", "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
                     "--channels=" + std::to_string(channels), "--latency-msec=10"},
                    &fd, client_env(), dir_ + "/parec.log");
  if (pid < 0) throw std::runtime_error("cannot start parec");
  return std::make_unique<MonitorCapture>(pid, fd, channels, rate);
}

std::string PulseServer::log() const {
  std::ifstream in(dir_ + "/daemon.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

MonitorCapture::MonitorCapture(pid_t pid, int fd, unsigned channels, unsigned rate)
    : pid_(pid), fd_(fd), channels_(channels), rate_(rate) {
  reader_ = std::thread([this] {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard g(m_);
      // A read can end in the middle of a float, so the odd bytes wait in partial_. With 10 bytes
      // there, two floats are moved to data_ and 2 bytes stay for the next read.
      partial_.append(buf, static_cast<size_t>(n));
      size_t whole = partial_.size() / sizeof(float);
      size_t old = data_.size();
      data_.resize(old + whole);
      std::memcpy(data_.data() + old, partial_.data(), whole * sizeof(float));
      partial_.erase(0, whole * sizeof(float));
    }
  });
}

MonitorCapture::~MonitorCapture() { stop(); }

// Ending parec closes the write end, which makes the reader's blocking read return and lets the
// join finish; only then is the descriptor closed. Each step checks its own state, so the
// destructor can call this again after an explicit stop.
void MonitorCapture::stop() {
  if (pid_ > 0) {
    terminate(pid_, std::chrono::seconds(2));
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::vector<float> MonitorCapture::samples() const {
  std::lock_guard g(m_);
  // The reader may have stored only part of a frame, so the copy ends at a whole one: 7 floats on
  // 2 channels give 6.
  return std::vector<float>(data_.begin(), data_.begin() + (data_.size() / channels_) * channels_);
}

size_t MonitorCapture::frames() const {
  std::lock_guard g(m_);
  return data_.size() / channels_;
}

bool MonitorCapture::wait_for_frames(size_t frames, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The parameter hides the method of the same name, hence this->. The lock is held only inside
  // that call, so the reader can add data between checks.
  while (this->frames() < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vz::test
