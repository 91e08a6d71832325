/*
 * Wraps the Linux calls for finding the running program's file, spawning a program in its own
 * session and waiting for a process to end. Failures come back as an errno value or an empty
 * result, not as exceptions. A child from start_detached stays a zombie until child_ended reaps
 * it, while ProcessWatch only observes and reaps nothing.
 */
#include "platform/process/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace vz::process {

std::optional<std::filesystem::path> own_program_path() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  // A program file that was removed or replaced while running is shown with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  // For "/opt/app (deleted)", 18 characters, the last 10 match the mark, so no path is returned.
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    return std::nullopt;
  return std::filesystem::path(path);
}

Started start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers refer into argv_text, which must be complete by now: a later push_back could move
  // the strings.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return Started{-1, rc};
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
  // handling instead of the caller's.
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, argv_text[0].c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Started{-1, rc};
  return Started{pid, 0};
}

// Once this has returned true the pid is reaped and may be reused, so it should not be queried
// again.
std::variant<bool, int> child_ended(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) return true;
  if (r == 0) return false;
  return errno;
}

std::variant<ProcessWatch, int> ProcessWatch::open(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return errno;
  return ProcessWatch(static_cast<int>(fd));
}

// The source gives up the descriptor, so it is closed once.
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ProcessWatch::~ProcessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessWatch::wait_end(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Recomputed on each pass, so a wait interrupted by a signal resumes with the remaining time,
    // not the full limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace vz::process
