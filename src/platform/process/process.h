// Processes for the self-updater: the running program's own file, starting a program detached in a
// session of its own, and watching another process's end through a pidfd.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vz::process {

// The path of the running program's file (/proc/self/exe); none when it cannot be found or the file is
// gone.
std::optional<std::filesystem::path> own_program_path();

// Starts `program` with `args` (after argv[0], which is the program's path), the caller's environment
// and current folder, in a new session without a terminal; the standard streams are kept. An exec that
// fails is reported as a failed start.
struct Started {
  pid_t pid = -1;  // the new process, when it started
  int error = 0;   // the errno of a failed start
  bool ok() const { return error == 0; }
};
Started start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// For a child started by start_detached: whether it has ended (reaping it), or the errno of the query.
std::variant<bool, int> child_ended(pid_t pid);

// Watches a process (not necessarily a child) until it ends.
class ProcessWatch {
 public:
  // Opens the watch on `pid`; the errno when the process cannot be opened (it has ended, or no rights).
  static std::variant<ProcessWatch, int> open(pid_t pid);
  ProcessWatch(ProcessWatch&& other) noexcept;
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  ~ProcessWatch();
  // True when the process ended within `limit`.
  bool wait_end(std::chrono::milliseconds limit);

 private:
  explicit ProcessWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vz::process
