// A temporary folder for one test, with small helpers to fill it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace vz::test {

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/vz-media-library-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name = "") const { return name.empty() ? dir_.string() : (dir_ / name).string(); }
  // Writes a file (and its missing parent folders).
  std::string put(const std::string& name, const std::string& bytes = "") const {
    const auto p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string folder(const std::string& name) const {
    std::filesystem::create_directories(dir_ / name);
    return path(name);
  }

 private:
  std::filesystem::path dir_;
};

// Runs `body` in a child process under the unprivileged user 65534 (permissions then apply even when the
// tests run as root); the child's exit status is `body`'s answer (0 = as expected).
inline int run_as_nobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace vz::test
