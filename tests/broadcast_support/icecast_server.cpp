/*
 * Runs a real Icecast server on a loopback port, with its configuration and logs in a temporary
 * folder, and keeps it running while a test wants it. The constructor only writes the
 * configuration; start launches the server and creates one watcher thread, which launches it again
 * if it ends on its own. mutex_ guards the process and the wanted_ and quit_ flags between the
 * test's calls and the watcher. Statistics and stream data are fetched over plain HTTP without
 * that lock.
 */
#include "broadcast_support/icecast_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vz::testing {
namespace {

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Writing the test as i + 2 < size rather than i < size - 2 avoids unsigned wrap-around for
  // inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One byte is left over. For "M" (77), the top six bits give 19, 'T', and the last two bits
  // shifted up give 16, 'Q', so the result is "TQ==".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// One HTTP/1.0 GET on 127.0.0.1:port; answers the raw reply (headers and body), at most `cap` bytes.
std::string http_get(uint16_t port, const std::string& request, size_t cap, std::chrono::milliseconds limit) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  (void)!write(fd, request.data(), request.size());
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  // The reply has no length check: reading ends at the cap, at the deadline, or when the server
  // closes the connection. What has arrived by then is returned, which is how an endless stream
  // yields a result.
  while (out.size() < cap) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace

IcecastServer::IcecastServer(std::vector<Mount> mounts, int receive_buffer)
    : dir_("vz-icecast-"), port_(free_local_port()), receive_buffer_(receive_buffer) {
  chmod(dir_.path().c_str(), 0777);  // the server drops to nobody and writes its logs here
  std::ofstream cfg(dir_.path() / "icecast.xml");
  cfg << "<icecast>\n<location>loopback</location><admin>test@localhost</admin>\n"
      << "<limits><clients>20</clients><sources>4</sources><queue-size>524288</queue-size>"
      << "<client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
      << "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>\n"
      << "<authentication><source-password>zodudu-unused-source</source-password>"
      << "<relay-password>zodudu-unused-relay</relay-password><admin-user>" << kAdminUser << "</admin-user>"
      << "<admin-password>" << kAdminPassword << "</admin-password></authentication>\n"
      << "<hostname>127.0.0.1</hostname>\n"
      << "<listen-socket><port>" << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n";
  for (const auto& m : mounts)
    cfg << "<mount type=\"normal\"><mount-name>" << m.name << "</mount-name><password>" << m.password
        << "</password><charset>UTF-8</charset></mount>\n";
  cfg << "<fileserve>1</fileserve>\n<paths><basedir>/usr/share/icecast2</basedir><logdir>" << dir_.path().string()
      << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
      << "</paths>\n<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
      << "<loglevel>3</loglevel></logging>\n<security><chroot>0</chroot>";
  // Only root may switch to another user, so the element is left out when the tests run under an
  // ordinary account.
  if (geteuid() == 0) cfg << "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
  cfg << "</security>\n</icecast>\n";
}

IcecastServer::~IcecastServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    wanted_ = false;
  }
  // The lock is released before this point because the watcher must take mutex_ again to leave its
  // wait; joining with it held would deadlock. After the join, no other thread of this object
  // touches process_.
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  process_.stop();
}

// Callers hold mutex_ throughout, so stop(), halt() and resume() block until the launch succeeds
// or its attempts run out.
void IcecastServer::launch() {
  // The server counts as started once its statistics answer and it is still running after that; one
  // that is gone by then (it can die just after its start while its threads and first connections start)
  // is started again.
  std::string why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::vector<std::string> environment;
    // The library is preloaded only for a positive size; otherwise the server starts with the
    // inherited environment unchanged.
    if (receive_buffer_ > 0)
      environment = {std::string("LD_PRELOAD=") + VZ_FIXED_RECEIVE_BUFFER_LIBRARY,
                     "VZ_TEST_RECEIVE_BUFFER=" + std::to_string(receive_buffer_)};
    process_ = ChildProcess({"icecast2", "-c", (dir_.path() / "icecast.xml").string()}, dir_.path() / "stdout.log",
                            environment);
    if (!wait_for_port(port_, std::chrono::seconds(15))) {
      why = process_.running() ? "no answer on the port within 15 s" : "the server ended before it answered";
      continue;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool answered = false;
    while (process_.running() && std::chrono::steady_clock::now() < until) {
      // admin_stats takes no lock, which is what allows this call while mutex_ is held.
      if (!admin_stats().empty()) {
        answered = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (answered && process_.running()) return;
    why = answered ? "the server ended after its statistics answered" : "its statistics did not answer";
  }
  throw std::runtime_error("Icecast did not start (" + why + "): " + read_text_file(dir_.path() / "stdout.log") +
                           error_log());
}

void IcecastServer::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  launch();
  // Set only after launch returns: if it throws on the first start, wanted_ is not raised and no
  // watcher is created.
  wanted_ = true;
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
}

void IcecastServer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing wanted_ under the same lock as the stop keeps the watcher from taking this for an
  // unexpected end and starting the server again.
  wanted_ = false;
  process_.stop();
}

void IcecastServer::halt() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pid check matters because kill with -1 signals every process the caller may signal. A
  // paused child still counts as running, since waitpid without WUNTRACED does not report it, so
  // the watcher leaves it alone.
  if (process_.pid() > 0) ::kill(process_.pid(), SIGSTOP);
}

void IcecastServer::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (process_.pid() > 0) ::kill(process_.pid(), SIGCONT);
}

void IcecastServer::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    // The wait gives up mutex_ while it sleeps, which lets the other methods in. The server is
    // checked about every 50 ms; the destructor's notify only shortens the last wait, and an early
    // wake-up merely causes an extra check.
    wake_.wait_for(lock, std::chrono::milliseconds(50));
    if (quit_ || !wanted_ || process_.running()) continue;
    std::fprintf(stderr, "[icecast] the server on port %u ended on its own; starting it again\n",
                 static_cast<unsigned>(port_));
    try {
      launch();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[icecast] %s\n", e.what());
      // An exception leaving the thread would terminate the whole program, so it is caught. With
      // wanted_ cleared, the watcher makes no further attempts until start() succeeds again.
      wanted_ = false;
    }
  }
}

std::string IcecastServer::admin_stats() const {
  std::string req = "GET /admin/stats HTTP/1.0\r\nAuthorization: Basic " +
                    base64(std::string(kAdminUser) + ":" + kAdminPassword) + "\r\n\r\n";
  std::string reply = http_get(port_, req, 1 << 20, std::chrono::seconds(5));
  auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

std::string IcecastServer::listen(const std::string& mount, size_t bytes, std::chrono::milliseconds limit) const {
  // The extra 4096 bytes leave room for the reply headers. The body is not trimmed to `bytes`, and
  // is shorter when the limit passes first.
  std::string reply = http_get(port_, "GET " + mount + " HTTP/1.0\r\n\r\n", bytes + 4096, limit);
  auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

std::string IcecastServer::error_log() const { return read_text_file(dir_.path() / "error.log"); }

}  // namespace vz::testing
