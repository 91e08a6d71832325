/*
 * Starts programs with posix_spawn, waits for them within a time limit, and gives tests temporary
 * folders, loopback ports and file contents. ChildProcess and run_program both go through spawn,
 * which returns a pid or -1, and wait_child, which polls until the child is reaped or the limit
 * passes. ChildProcess keeps the pid as its only state, with -1 meaning there is nothing to signal
 * or wait for.
 */
#include "broadcast_support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vz::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X characters inside tmpl itself, so path_ can be taken from tmpl only
  // after the call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is reported in ec instead of being thrown as a
  // filesystem_error out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
            const std::vector<std::string>& environment = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = log_file.empty() ? "/dev/null" : log_file.string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 already points at the log when
  // stderr is duplicated from it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // An inherited variable that `environment` names again is left out.
  auto named = [&](const char* entry) {
    for (const auto& e : environment) {
      const size_t name = e.find('=');
      // Comparing name + 1 characters includes the '='. For "LD_PRELOAD=x" that is 11 characters,
      // so an inherited "LD_PRELOAD_2=y" is kept.
      if (name != std::string::npos && std::strncmp(entry, e.c_str(), name + 1) == 0) return true;
    }
    return false;
  };
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!named(*e)) env.push_back(*e);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the child at most `limit`; true when it ended (status in *status).
bool wait_child(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r < 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
                           const std::vector<std::string>& environment)
    : pid_(spawn(argv, log_file, environment)) {
  if (pid_ < 0) throw std::runtime_error("could not start " + argv.at(0));
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The current child is stopped before its pid is overwritten. The source then gets -1, so its
    // destructor leaves the moved child alone.
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ < 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  // Once waitpid has reaped the child, the system may reuse its pid; forgetting it here keeps a
  // later stop() from signalling an unrelated process.
  pid_ = -1;
  return false;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  // A program can ignore SIGTERM, and one paused by SIGSTOP only keeps it pending. SIGKILL ends
  // both.
  if (!wait_child(pid_, grace, nullptr)) {
    kill(pid_, SIGKILL);
    wait_child(pid_, std::chrono::seconds(5), nullptr);
  }
  pid_ = -1;
}

int run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                const std::filesystem::path& log_file) {
  pid_t pid = spawn(argv, log_file);
  if (pid < 0) return -1;
  int st = 0;
  if (!wait_child(pid, limit, &st)) {
    kill(pid, SIGKILL);
    wait_child(pid, std::chrono::seconds(5), nullptr);
    return -1;
  }
  // A child ended by a signal has no exit status, so it gives -1 just as a time-out does.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

uint16_t free_local_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // Port 0 in the bind lets the kernel choose; getsockname writes the chosen port back into a.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_for_port(uint16_t port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vz::testing
