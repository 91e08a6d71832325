// Processes as the capture of another application's sound needs them, read from /proc: the parent of
// every process, a process's creation time (100-nanosecond intervals since 1 January 1601 UTC, from its
// start time after boot and the boot time), its image file's name, and a pidfd that tells when it ends.
// Failures carry the errno of the step that failed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace vz::processes {

// An open pidfd; closed when the handle goes.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(int fd) : fd_(fd) {}
  ProcessHandle(ProcessHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ProcessHandle& operator=(ProcessHandle&& o) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() { close(); }
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Whether the process has ended (a zombie counts as ended); a failed query counts as ended.
  bool ended() const;
  // Waits at most `ms` for the process to end; true when it has.
  bool wait_ended(int ms) const;
  void close();

 private:
  int fd_ = -1;
};

struct ProcessInfo {
  ProcessHandle handle;
  uint64_t creation_time = 0;
  std::string executable_name;  // the image path's part after the last slash
};

enum class InspectStep { Open, Ended, Times, Image };
struct InspectError {
  InspectStep step;
  int error = 0;  // errno; 0 for Ended
};

std::variant<ProcessInfo, InspectError> inspect(uint32_t pid);
// The same without the image name, which needs the right to look into the process (another user's
// process, or init, refuses it): enough to follow a parent chain by creation times.
std::variant<ProcessInfo, InspectError> inspect_times(uint32_t pid);

enum class SnapshotStep { Open, First, Midway, TooMany };
struct SnapshotError {
  SnapshotStep step;
  int error = 0;
};
using ParentMap = std::unordered_map<uint32_t, uint32_t>;

// pid → parent pid of every process, at most `limit` entries (more is TooMany).
std::variant<ParentMap, SnapshotError> snapshot_parents(size_t limit);

uint32_t own_pid();

// A process's parent and creation time as /proc shows them now, without a handle.
struct ProcessFacts {
  uint32_t parent = 0;
  uint64_t creation_time = 0;
};
std::optional<ProcessFacts> read_facts(uint32_t pid);

// The creation time of a start time in clock ticks after boot (the boot time is read once per run, so
// two readings of one process always agree).
uint64_t creation_time_of_start_ticks(uint64_t start_ticks);

}  // namespace vz::processes
