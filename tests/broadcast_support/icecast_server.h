// A real Icecast 2 server on 127.0.0.1 from a generated configuration, for the LIVE tests.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broadcast_support/child_process.h"

namespace vz::testing {

class IcecastServer {
 public:
  struct Mount {
    std::string name;      // "/abc_live"
    std::string password;  // the mount's source password
  };
  // Writes the configuration (UTF-8 mounts; <changeowner> when run as root) for a free port. A
  // `receive_buffer` above 0 fixes the receive buffer of every connection the server accepts to that
  // many bytes (as the system counts them, half of it for data), which the system then never grows:
  // once the server stops reading, its kernel takes only that much more.
  explicit IcecastServer(std::vector<Mount> mounts, int receive_buffer = 0);
  ~IcecastServer();

  // Starts the server and waits (bounded) until it answers; throws when it does not. Until stop(), a
  // server that dies on its own (Icecast 2.4 sometimes does, of a segmentation fault, on a loaded machine)
  // is started again on the same port, as a restarted LIVE server would be.
  void start();
  // Stops it; start() brings it back on the same port.
  void stop();
  // Halts the server's process (SIGSTOP) without ending it: it reads nothing, while its kernel still
  // takes what arrives until the connection's buffers are full. resume() lets it run on (SIGCONT).
  void halt();
  void resume();

  uint16_t port() const { return port_; }
  // The server's statistics (XML of /admin/stats), "" when they cannot be fetched.
  std::string admin_stats() const;
  // Connects as a listener to `mount` and reads up to `bytes` of the stream within `limit`.
  std::string listen(const std::string& mount, size_t bytes, std::chrono::milliseconds limit) const;
  std::string error_log() const;

  static constexpr const char* kAdminUser = "admin";
  static constexpr const char* kAdminPassword = "zodudu-admin";

 private:
  void launch();  // with mutex_ held
  void watch();

  TempDir dir_;
  uint16_t port_;
  int receive_buffer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  ChildProcess process_;
  bool wanted_ = false;
  bool quit_ = false;
  std::thread watcher_;
};

}  // namespace vz::testing
