// Child processes and private temporary folders for tests that run real servers.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vz::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vz-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A started program; stopped (SIGTERM, then SIGKILL after a bounded wait) when dropped.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (looked up in PATH) with its output going to `log_file` (or /dev/null), in this
  // process's environment with the "NAME=value" entries of `environment` added.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log_file = {},
               const std::vector<std::string>& environment = {});
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ~ChildProcess() { stop(); }

  bool running();
  pid_t pid() const { return pid_; }
  // Ends the program and waits for it (at most `grace`, then SIGKILL).
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end (at most `limit`); answers its exit status (-1 on failure or time-out).
int run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(30),
                const std::filesystem::path& log_file = {});

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t free_local_port();

// Waits until something accepts TCP connections on 127.0.0.1:port (at most `limit`).
bool wait_for_port(uint16_t port, std::chrono::milliseconds limit);

// The whole text of a file ("" when it cannot be read).
std::string read_text_file(const std::filesystem::path& path);

}  // namespace vz::testing
