// A scripted LIVE server for the session tests: records every request it receives and answers the
// source request as told (a reply, silence, an immediate close), then reads the stream or stops reading.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vz::testing {

// A listening socket on a free loopback port whose connections get a receive buffer of `receive_buffer`
// bytes; the port is written to `port`.
inline int listen_on_loopback(int receive_buffer, uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 16);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

class LiveStub {
 public:
  enum class Mode { Reply, Silent, Close };

  LiveStub() {
    // A small receive window, so that a reader that stops makes the sender wait soon.
    listen_fd_ = listen_on_loopback(4096, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LiveStub() {
    quit_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  uint16_t port() const { return port_; }

  // What the next source connections get. `reply` is written as is (include the line feed).
  void answer(Mode mode, std::string reply = "HTTP/1.0 200 OK\r\n\r\n") {
    std::lock_guard<std::mutex> l(m_);
    mode_ = mode;
    reply_ = std::move(reply);
  }
  // Readers of accepted streams stop reading (the connection stays open).
  void stop_reading(bool stop) { stop_reading_ = stop; }
  // Closes every open source connection now.
  void drop_connections() { ++drop_generation_; }

  std::vector<std::string> source_requests() const {
    std::lock_guard<std::mutex> l(m_);
    return source_requests_;
  }
  std::vector<std::string> metadata_requests() const {
    std::lock_guard<std::mutex> l(m_);
    return metadata_requests_;
  }
  size_t audio_bytes() const { return audio_bytes_.load(); }
  // The first bytes of the stream of every source connection.
  std::vector<std::string> stream_heads() const {
    std::lock_guard<std::mutex> l(m_);
    return heads_;
  }

 private:
  void accept_loop() {
    while (!quit_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until the blank line that ends a request; false when the peer went away or time ran out.
  bool read_request(int fd, std::string& out) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
      if (quit_ || std::chrono::steady_clock::now() > until) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (recv(fd, &c, 1, 0) != 1) return false;
      out += c;
    }
    return true;
  }

  void serve(int fd) {
    std::string request;
    if (!read_request(fd, request)) {
      ::close(fd);
      return;
    }
    if (request.rfind("GET ", 0) == 0) {
      std::lock_guard<std::mutex> l(m_);
      metadata_requests_.push_back(request);
      ::close(fd);
      return;
    }
    Mode mode;
    std::string reply;
    size_t index;
    {
      std::lock_guard<std::mutex> l(m_);
      source_requests_.push_back(request);
      heads_.emplace_back();
      index = heads_.size() - 1;
      mode = mode_;
      reply = reply_;
    }
    const int generation = drop_generation_;
    if (mode == Mode::Close) {
      ::close(fd);
      return;
    }
    if (mode == Mode::Reply) (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    char buf[4096];
    while (!quit_ && generation == drop_generation_) {
      if (mode == Mode::Silent || stop_reading_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      audio_bytes_ += static_cast<size_t>(n);
      std::lock_guard<std::mutex> l(m_);
      if (heads_[index].size() < 4096) heads_[index].append(buf, std::min<size_t>(n, 4096 - heads_[index].size()));
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<bool> stop_reading_{false};
  std::atomic<int> drop_generation_{0};
  std::atomic<size_t> audio_bytes_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  mutable std::mutex m_;
  Mode mode_ = Mode::Reply;
  std::string reply_ = "HTTP/1.0 200 OK\r\n\r\n";
  std::vector<std::string> source_requests_;
  std::vector<std::string> metadata_requests_;
  std::vector<std::string> heads_;
};

// Waits until `done` holds (checked every 20 ms), at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace vz::testing
