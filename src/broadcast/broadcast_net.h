// Plain TCP for the LIVE server: name resolution, connects with a time limit, and reads and writes
// bounded by deadlines (non-blocking sockets and poll).
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::broadcast {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string text() const;  // "1.2.3.4:9000" / "[::1]:9000"
};

// Every address the system resolver gives for host and port, in its order; none on failure.
std::optional<std::vector<SocketAddress>> resolve_host(const std::string& host, uint16_t port);

// A stop request that every wait of the session sees at once: set once (from any thread), read by
// is_set() and woken on by the socket waits below and by wait().
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void set();
  bool is_set() const { return set_.load(); }
  // Waits at most `limit`; true when the stop is set.
  bool wait(std::chrono::milliseconds limit) const;
  // Readable once the stop is set (-1 when the system gave none: waits then look at the flag every 50 ms).
  int fd() const { return fd_; }

 private:
  std::atomic<bool> set_{false};
  int fd_ = -1;
};

// An owned socket; closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Shut down both directions, then close.
  void shutdown_and_close();
  void set_no_delay();
  // Keeps what the system holds unsent to about `bytes` (SO_SNDBUF), so that a peer that stops reading
  // makes a write wait within seconds instead of after megabytes; failure ignored.
  void limit_send_buffer(int bytes);

  // Writes every byte before the time runs out; false on any failure. A set `stop` ends the wait for
  // room at once (what the system takes without waiting is still written).
  bool write_all(std::string_view data, std::chrono::milliseconds limit, const StopSignal* stop = nullptr);

  enum class ReadResult { Byte, Timeout, End, Error };
  // Waits at most `wait` for one byte; a set `stop` ends the wait (Timeout).
  ReadResult read_byte(char& out, std::chrono::milliseconds wait, const StopSignal* stop = nullptr);

 private:
  int fd_ = -1;
};

// A TCP connection to one address, given up after `timeout` (or at once when `stop` is set).
Socket connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout,
                            const StopSignal* stop = nullptr);

// Tries at most `limit` addresses in order; the first that connects is kept. When `stop` is given it is
// read before each address and wakes the connect, and a set stop ends the attempts (no socket answered).
struct ConnectOutcome {
  Socket socket;
  bool stopped = false;
  size_t tried = 0;
};
ConnectOutcome connect_first(const std::vector<SocketAddress>& addresses, size_t limit,
                             std::chrono::milliseconds timeout, const StopSignal* stop);

}  // namespace vz::broadcast
