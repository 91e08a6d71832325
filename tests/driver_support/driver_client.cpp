/*
 * Runs a child process with its standard input and output on pipes, and trades JSON lines with it.
 * The constructor merges the environment and spawns the child, send writes requests, and
 * read_answer takes complete lines out of buffer_, refilling it from the pipe. Closing the input
 * is the signal to end, so finish does that first and then reaps the child while draining its
 * output into the same buffer_. Answers that arrive during finish can therefore still be read
 * afterwards. pid_ turns -1 once the child is reaped, which keeps the destructor from waiting
 * twice.
 */
#include "driver_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vz::test {

std::string driver_path() {
  if (const char* p = std::getenv("VZ_DRIVER"); p && *p) return p;
  return VZ_DRIVER_PATH;
}

DriverClient::DriverClient(const std::map<std::string, std::string>& env, const std::string& stderr_file,
                           const std::string& path) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child. If the child inherited in[1], closing
  // to_driver_ would never give it end of input. The dup2 actions below make descriptors 0 and 1
  // without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Splits at the first '=' only, so "A=b=c" becomes A with the value "b=c".
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> flat;
  for (const auto& [k, v] : vars) flat.push_back(k + "=" + v);
  // These pointers refer into flat, which must stay unchanged until posix_spawn returns.
  std::vector<char*> envp;
  for (auto& s : flat) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!stderr_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_driver_ = in[1];
  from_driver_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start " + path);
  }
}

DriverClient::~DriverClient() {
  if (pid_ > 0) finish(std::chrono::seconds(10));
  if (from_driver_ >= 0) ::close(from_driver_);
}

void DriverClient::send(std::string_view cmd, const nlohmann::json& args, std::string_view window) {
  // dump() without an indent escapes line breaks inside strings, so one request is one line.
  send_line(nlohmann::json{{"window", window}, {"cmd", cmd}, {"args", args}}.dump());
}

void DriverClient::send_line(std::string line) {
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(to_driver_, p, left);
    // SIGPIPE is ignored, so a driver that has exited shows up here as an error instead of killing
    // the test.
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the driver does not take input");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::optional<nlohmann::json> DriverClient::read_answer(std::chrono::milliseconds limit) {
  // One deadline covers all the polls, so output that trickles in cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer is checked before the clock and the pipe, so a line already held is returned even
    // with a zero limit.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return nlohmann::json::parse(line);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{from_driver_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(from_driver_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

nlohmann::json DriverClient::call(std::string_view cmd, const nlohmann::json& args, std::string_view window,
                                  std::chrono::milliseconds limit) {
  send(cmd, args, window);
  auto answer = read_answer(limit);
  if (!answer) throw std::runtime_error("no answer from the driver to " + std::string(cmd));
  return *answer;
}

int DriverClient::finish(std::chrono::milliseconds limit) {
  if (to_driver_ >= 0) {
    ::close(to_driver_);
    to_driver_ = -1;
  }
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    // Keep reading so that a driver with answers still to write is never stuck on a full pipe.
    pollfd pfd{from_driver_, POLLIN, 0};
    if (::poll(&pfd, 1, 10) > 0) {
      char buf[65536];
      // At end of file poll returns at once, so the sleep below prevents a busy loop.
      ssize_t n = ::read(from_driver_, buf, sizeof buf);
      if (n > 0)
        buffer_.append(buf, static_cast<size_t>(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vz::test
