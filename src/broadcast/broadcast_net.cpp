/*
 * Resolves a host, connects to its addresses in turn and moves bytes over non-blocking sockets,
 * with poll doing the waiting. Connects, reads and writes share one wait helper, which watches the
 * socket together with the stop signal's descriptor, so setting the signal from another thread
 * wakes them immediately. Name resolution is the exception: it takes neither a time limit nor a
 * stop. A Socket owns its descriptor, so the early returns on failure also close it.
 */
#include "broadcast/broadcast_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vz::broadcast {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as endless. Fractions are cut off, so 0.9 ms
// left already counts as expired.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` at most `ms`, or until `stop` is set. The socket's revents, 0 on timeout or
// stop, -1 on error.
int wait_socket(int fd, short events, int ms, const StopSignal* stop) {
  while (true) {
    if (stop != nullptr && stop->is_set()) return 0;
    // poll ignores an entry whose descriptor is negative, so the same two-entry array serves when
    // there is no stop signal or it has no descriptor.
    pollfd p[2] = {{fd, events, 0}, {stop != nullptr ? stop->fd() : -1, POLLIN, 0}};
    int slice = ms;
    // Without a descriptor nothing can wake the poll, so the wait is cut into slices with a look
    // at the flag before each: 120 ms becomes 50, 50 and 20.
    if (stop != nullptr && stop->fd() < 0) slice = std::min(ms, 50);
    const auto start = Clock::now();
    int r = ::poll(p, 2, slice);
    if (r < 0 && errno == EINTR) {
      // An interrupted poll is charged for the time it already waited, so a signal does not
      // restart the full wait.
      ms -= static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      if (ms <= 0) return 0;
      continue;
    }
    if (r < 0) return -1;
    // The socket is looked at before the stop, so when both are ready the socket's event wins.
    if (p[0].revents != 0) return p[0].revents;
    if (r > 0) return 0;  // the stop
    ms -= slice;
    if (ms <= 0) return 0;
  }
}

}  // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::set() {
  // The flag is set before the descriptor becomes readable, so a waiter woken by it finds is_set()
  // true. Nothing here reads the eventfd back, so it stays readable and wakes later waits too.
  set_.store(true);
  if (fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

bool StopSignal::wait(std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (!is_set()) {
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 50)));
    else
      (void)::poll(&p, 1, left);
  }
  return true;
}

std::string SocketAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (storage.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  return "?";
}

std::optional<std::vector<SocketAddress>> resolve_host(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return std::nullopt;
  std::vector<SocketAddress> out;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    // Guards the copy below, which writes into a fixed sockaddr_storage.
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = p->ai_addrlen;
    out.push_back(a);
  }
  freeaddrinfo(list);
  return out;
}

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this check a self-move would close the socket's own descriptor.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Socket::shutdown_and_close() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  close();
}

void Socket::set_no_delay() {
  int one = 1;
  if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // failure ignored
}

void Socket::limit_send_buffer(int bytes) {
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);  // failure ignored
}

// The limit covers the whole buffer, not each send, and is consulted only when the system has no
// room. After a false result part of the data may already have been sent, so repeating the call
// could send those bytes twice.
bool Socket::write_all(std::string_view data, std::chrono::milliseconds limit, const StopSignal* stop) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + limit;
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = remaining_ms(deadline);
      if (left == 0) return false;
      int revents = wait_socket(fd_, POLLOUT, left, stop);
      if (revents <= 0) return false;
      if (revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      continue;
    }
    return false;
  }
  return true;
}

Socket::ReadResult Socket::read_byte(char& out, std::chrono::milliseconds wait, const StopSignal* stop) {
  if (fd_ < 0) return ReadResult::Error;
  int r = wait_socket(fd_, POLLIN, static_cast<int>(wait.count()), stop);
  if (r == 0) return ReadResult::Timeout;
  if (r < 0) return ReadResult::Error;
  // Hang-ups and socket errors arrive here as well as data; recv tells them apart, and it can
  // still deliver bytes that came in before the peer closed.
  ssize_t n = ::recv(fd_, &out, 1, MSG_DONTWAIT);
  if (n == 1) return ReadResult::Byte;
  if (n == 0) return ReadResult::End;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadResult::Timeout;
  return ReadResult::Error;
}

Socket connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout, const StopSignal* stop) {
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Socket();
  Socket s(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return s;
  // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; other
  // errors end the attempt.
  if (errno != EINPROGRESS) return Socket();
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int r = wait_socket(fd, POLLOUT, remaining_ms(deadline), stop);
    if (r <= 0) return Socket();
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says that the attempt has finished. SO_ERROR tells how: a refused
    // connection also wakes the poll but leaves a non-zero error here.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Socket();
    return s;
  }
}

ConnectOutcome connect_first(const std::vector<SocketAddress>& addresses, size_t limit,
                             std::chrono::milliseconds timeout, const StopSignal* stop) {
  ConnectOutcome out;
  for (size_t i = 0; i < addresses.size() && i < limit; ++i) {
    if (stop != nullptr && stop->is_set()) {
      out.stopped = true;
      return out;
    }
    ++out.tried;
    // The timeout applies to each address separately, so 3 unresponsive addresses at 5 seconds
    // each can take 15 seconds in all.
    Socket s = connect_with_timeout(addresses[i], timeout, stop);
    if (s.valid()) {
      out.socket = std::move(s);
      return out;
    }
  }
  return out;
}

}  // namespace vz::broadcast
