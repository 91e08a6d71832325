// Runs a program with an argument vector (no shell), extra environment variables, a time limit and
// optional standard input; gives its exit status and standard output.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vz::test {

struct ProcessResult {
  int status = -1;  // exit code; -1 when killed at the time limit or not started
  std::string out;
};

inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(30),
                                 const std::string& input = {}) {
  ProcessResult r;
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return r;
  int inpipe[2];
  if (::pipe2(inpipe, O_CLOEXEC) != 0) return r;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(inpipe[0], 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ::close(inpipe[0]);
  // The input is small (a few request lines): it fits the pipe, so writing it first cannot block.
  if (!input.empty() && ::write(inpipe[1], input.data(), input.size()) < 0) r.out = "";
  ::close(inpipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    int n = ::poll(&p, 1, int(left.count()));
    if (n < 0) continue;
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = ::read(pipefd[0], buf, sizeof buf);
    if (got <= 0) break;
    r.out.append(buf, size_t(got));
  }
  ::close(pipefd[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = (!timed_out && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace vz::test
