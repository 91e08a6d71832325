/*
 * Starts child processes, collects their output through pipes and ends them. Both run and spawn go
 * through start, which wires the descriptors and builds the environment. After that, run reads
 * until the pipe closes and reaps the child itself, while spawn hands the pid and the pipe's read
 * end to the caller, who ends the child with terminate. Helpers for temporary folders and for
 * processes outside the test's tree complete it.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vz::test {
namespace {

std::vector<std::string> build_env(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // An inherited variable that extra also names is left out, so the old value never stands
    // beside the new one. An entry without '=' is copied as it is.
    if (eq != std::string::npos && extra.count(kv.substr(0, eq))) continue;
    env.push_back(kv);
  }
  for (auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> c_array(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// With an out_fd, standard output goes there and standard error follows it unless a log file is
// named. Without one, both go to the log file or to /dev/null. Answers -1 when the spawn fails.
pid_t start(const std::vector<std::string>& argv, int out_fd, const std::map<std::string, std::string>& extra_env,
            const std::string& log_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    // The duplicate made by dup2 does not inherit close-on-exec, so the child keeps descriptor 1
    // while the pipe's original ends close at its exec.
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    if (log_file.empty()) posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, log_file.empty() ? "/dev/null" : log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  if (!log_file.empty() && out_fd >= 0)
    posix_spawn_file_actions_addopen(&fa, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  auto args = argv;
  auto env = build_env(extra_env);
  auto a = c_array(args);
  auto e = c_array(env);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
              const std::map<std::string, std::string>& extra_env) {
  RunResult res;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return res;
  pid_t pid = start(argv, p[1], extra_env, {});
  // The parent's copy of the write end has to go, or the read below would never see the end of the
  // output.
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    res.output = "cannot start " + argv[0];
    return res;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      res.timed_out = true;
      break;
    }
    pollfd pfd{p[0], POLLIN, 0};
    // A poll that times out returns 0 and goes back to the top, where the deadline check sets
    // timed_out. Less than 1 ms left is cut to 0 and counts as expired.
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    res.output.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  if (res.timed_out) {
    terminate(pid, std::chrono::milliseconds(500));
    return res;
  }
  int status = 0;
  // The pipe closed; the child is ending. Wait for it, still within a bound.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      terminate(pid, std::chrono::milliseconds(500));
      res.timed_out = true;
      return res;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child ended by a signal of its own also gives -1, but with timed_out still false.
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

// The caller owns the read end and must close it. It is set only on success.
pid_t spawn(const std::vector<std::string>& argv, int* stdout_fd, const std::map<std::string, std::string>& extra_env,
            const std::string& log_file) {
  if (!stdout_fd) return start(argv, -1, extra_env, log_file);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = start(argv, p[1], extra_env, log_file);
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return -1;
  }
  *stdout_fd = p[0];
  return pid;
}

void terminate(pid_t pid, std::chrono::milliseconds grace) {
  // To kill, 0 means the caller's whole process group and -1 every process it may signal, so a
  // failed spawn's -1 must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait needs no time limit of its own.
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string make_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which destructors that call
  // this rely on.
  std::filesystem::remove_all(path, ec);
}

pid_t spawn_orphan(const std::string& command, const std::string& program) {
  int fd = -1;
  // The shell prints the background pid and exits. The command's output is redirected because
  // otherwise it would hold the pipe open and the read loop would last as long as the command.
  const pid_t sh = spawn({"sh", "-c", command + " >/dev/null 2>&1 & echo $!"}, &fd);
  if (sh <= 0) return -1;
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  ::waitpid(sh, nullptr, 0);
  // atoi stops at the newline, so "4321\n" gives 4321; empty output gives 0 and is answered with
  // -1.
  const pid_t pid = static_cast<pid_t>(std::atoi(out.c_str()));
  if (pid <= 0) return -1;
  for (int i = 0; i < 500; ++i) {
    char exe[256] = {};
    // Until the exec is done, the link still names the shell. readlink writes no terminator, so
    // one byte of the zeroed buffer is held back. When the tries run out, the pid is returned all
    // the same.
    if (::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1) > 0 &&
        std::string(exe).find(program) != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

}  // namespace vz::test
