/*
 * Reads process facts from /proc and ties them to one process through a pidfd. The inspect
 * functions open the pidfd first, read the files next and ask the pidfd last whether the process
 * still lives, because a pid alone may pass to another process between two reads. read_facts and
 * snapshot_parents share the same stat parser but hold no pidfd. Start times go through one
 * conversion with a cached boot time, so they can be compared with each other.
 */
#include "platform/processes/processes.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vz::processes {

namespace {

constexpr uint64_t kUnixEpochIn1601Units = 116444736000000000ull;

// Returns the descriptor, or the errno negated so that one int carries both; the caller negates it
// back.
int open_pidfd(uint32_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return -errno;
  return static_cast<int>(fd);
#else
  (void)pid;
  return -ENOSYS;
#endif
}

uint64_t boot_time_seconds() {
  // Read on the first call and kept. A missing line gives 0, which shifts all creation times
  // alike.
  static const uint64_t btime = [] {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("btime ", 0) == 0) return static_cast<uint64_t>(std::strtoull(line.c_str() + 6, nullptr, 10));
    return uint64_t{0};
  }();
  return btime;
}

// Fields after the command name of /proc/PID/stat; empty when it cannot be read.
bool read_stat(uint32_t pid, uint32_t& parent, uint64_t& start_ticks, int& error) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) {
    error = errno;
    return false;
  }
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name is in parentheses and may hold anything, so the fields start after the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (!close) {
    error = EIO;
    return false;
  }
  std::istringstream fields(close + 1);
  std::string state;
  // The state is field 3 and the parent field 4.
  fields >> state >> parent;
  uint64_t skip = 0;
  // Some of these can be negative, such as a terminal group of -1. Extraction into an unsigned
  // type wraps such a value instead of failing, so the start time in field 22 is still reached.
  for (int i = 0; i < 17; ++i) fields >> skip;  // fields 5 to 21
  fields >> start_ticks;
  if (!fields) {
    error = EIO;
    return false;
  }
  return true;
}

}  // namespace

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
  if (this != &o) {
    // The old descriptor must be closed before it is overwritten, or it would leak; the source
    // then gives up its own so that it is not closed twice.
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool ProcessHandle::ended() const { return wait_ended(0); }

bool ProcessHandle::wait_ended(int ms) const {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  // An interrupted wait counts as still running, so false can come back before `ms` has passed.
  if (r < 0) return errno != EINTR;
  return r > 0;
}

void ProcessHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<ProcessFacts> read_facts(uint32_t pid) {
  ProcessFacts f;
  uint64_t start = 0;
  int error = 0;
  if (!read_stat(pid, f.parent, start, error)) return std::nullopt;
  f.creation_time = creation_time_of_start_ticks(start);
  return f;
}

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

uint64_t creation_time_of_start_ticks(uint64_t start_ticks) {
  static const uint64_t ticks_per_second = [] {
    const long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<uint64_t>(t) : uint64_t{100};
  }();
  // Whole seconds and the remainder are scaled apart, so that a large tick count is not multiplied
  // by ten million at once. At 100 ticks a second, 12345 ticks give 1230000000 + 4500000 =
  // 1234500000 units, or 123.45 s.
  const uint64_t since_boot =
      start_ticks / ticks_per_second * 10000000ull + start_ticks % ticks_per_second * 10000000ull / ticks_per_second;
  return kUnixEpochIn1601Units + boot_time_seconds() * 10000000ull + since_boot;
}

namespace {

std::variant<ProcessInfo, InspectError> inspect_with(uint32_t pid, bool read_image) {
  // pid_t is signed, so a larger number would turn negative in the system call.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return InspectError{InspectStep::Open, ESRCH};
  const int fd = open_pidfd(pid);
  if (fd < 0) return InspectError{InspectStep::Open, -fd};
  ProcessInfo info;
  // From here the handle owns the descriptor, and each early return closes it.
  info.handle = ProcessHandle(fd);
  if (info.handle.ended()) return InspectError{InspectStep::Ended, 0};
  uint32_t parent = 0;
  uint64_t start = 0;
  int error = 0;
  if (!read_stat(pid, parent, start, error)) return InspectError{InspectStep::Times, error};
  info.creation_time = creation_time_of_start_ticks(start);
  if (!read_image) {
    if (info.handle.ended()) return InspectError{InspectStep::Ended, 0};
    return info;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  std::string image(PATH_MAX, '\0');
  // readlink writes no terminator; the returned length sets the string's size.
  const ssize_t len = ::readlink(path, image.data(), image.size());
  if (len < 0) return InspectError{InspectStep::Image, errno};
  image.resize(static_cast<size_t>(len));
  // What was read belongs to this process only if it has not ended meanwhile (its pid is not free yet).
  if (info.handle.ended()) return InspectError{InspectStep::Ended, 0};
  const auto slash = image.find_last_of('/');
  info.executable_name = slash == std::string::npos ? image : image.substr(slash + 1);
  return info;
}

}  // namespace

std::variant<ProcessInfo, InspectError> inspect(uint32_t pid) { return inspect_with(pid, true); }
std::variant<ProcessInfo, InspectError> inspect_times(uint32_t pid) { return inspect_with(pid, false); }

std::variant<ParentMap, SnapshotError> snapshot_parents(size_t limit) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return SnapshotError{SnapshotStep::Open, errno};
  ParentMap parents;
  bool first = true;
  for (;;) {
    // readdir returns null both at the end and on failure; errno tells them apart only if cleared
    // before the call.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return SnapshotError{first ? SnapshotStep::First : SnapshotStep::Midway, err};
      return parents;
    }
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Names that are not wholly a decimal number are not processes.
    if (end == e->d_name || *end != '\0' || pid == 0) continue;
    uint32_t parent = 0;
    uint64_t start = 0;
    int error = 0;
    if (!read_stat(static_cast<uint32_t>(pid), parent, start, error)) continue;  // ended meanwhile
    first = false;
    parents[static_cast<uint32_t>(pid)] = parent;
    // Tested after the insertion, so exactly `limit` entries pass and one more fails.
    if (parents.size() > limit) {
      ::closedir(dir);
      return SnapshotError{SnapshotStep::TooMany, 0};
    }
  }
}

}  // namespace vz::processes
