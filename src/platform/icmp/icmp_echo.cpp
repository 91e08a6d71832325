/*
 * Sends one IPv4 ICMP echo at a time and turns whatever comes back into an EchoResult. open()
 * chooses the socket kind and the identifier; send_echo() empties old answers from the socket,
 * builds and sends the packet, then polls until a matching answer or the deadline. A raw socket
 * delivers IP headers and other programs' ICMP too, so answers are matched by identifier and
 * sequence. On a ping socket the kernel owns the identifier, the sequence alone is compared, and
 * routers' errors come from the error queue. Socket and sequence are used without a lock, so calls
 * on one handle must not overlap.
 */
#include "platform/icmp/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <vector>

namespace vz::icmp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kTypeEchoReply = 0;
constexpr uint8_t kTypeUnreachable = 3;
constexpr uint8_t kTypeSourceQuench = 4;
constexpr uint8_t kTypeEchoRequest = 8;
constexpr uint8_t kTypeTimeExceeded = 11;
constexpr uint8_t kTypeParameterProblem = 12;
// Same size as the reply buffer the probe gives each echo; a reply to a 33-byte echo fits many times.
constexpr size_t kReceiveBuffer = 512;

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts the sum; an odd
// last byte counts as the high half of a word. The bytes 08 00 00 00 00 01 00 01 add up to 0x0802
// and give 0xf7fd.
uint16_t checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += (uint32_t(data[i]) << 8) | data[i + 1];
  if (len % 2) sum += uint32_t(data[len - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(~sum);
}

uint16_t read16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// The code of an ICMP error message, in the probe's terms.
uint32_t status_of(uint8_t type, uint8_t code) {
  // Codes without a case of their own, such as 13 for an unreachable destination, come out as host
  // unreachable, so each error message yields some failure status.
  switch (type) {
    case kTypeUnreachable:
      switch (code) {
        case 0:
          return kDestNetUnreachable;
        case 1:
          return kDestHostUnreachable;
        case 2:
          return kDestProtocolUnreachable;
        case 3:
          return kDestPortUnreachable;
        case 4:
          return kPacketTooBig;
        case 5:
          return kBadRoute;
        case 6:
          return kDestNetUnreachable;
        default:
          return kDestHostUnreachable;
      }
    case kTypeTimeExceeded:
      return code == 0 ? kTtlExpiredTransit : kTtlExpiredReassembly;
    case kTypeParameterProblem:
      return kParameterProblem;
    case kTypeSourceQuench:
      return kSourceQuench;
    default:
      return kDestHostUnreachable;
  }
}

uint32_t elapsed_ms(Clock::time_point since) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  return d < 0 ? 0 : uint32_t(d);
}

int remaining_ms(Clock::time_point deadline) {
  // Rounds down to whole milliseconds: with 0.6 ms left this returns 0 and the wait ends there. A
  // timeout of 0 therefore never polls.
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (d <= 0) return 0;
  return int(d);
}

std::atomic<uint16_t> g_next_id{0};

}  // namespace

std::unique_ptr<IcmpHandle> IcmpHandle::open(SocketKind kind, int* error) {
  int fd = -1;
  SocketKind opened = kind;
  if (kind == SocketKind::Raw || kind == SocketKind::Automatic) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    opened = SocketKind::Raw;
    // Only a missing permission leads to the ping socket. Other errors are reported as they are,
    // and an explicit Raw never falls back.
    if (fd < 0 && kind == SocketKind::Automatic && (errno == EPERM || errno == EACCES)) {
      fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
      opened = SocketKind::Datagram;
    }
  } else {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    opened = SocketKind::Datagram;
  }
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  if (opened == SocketKind::Raw) {
    // Only the answers an echo can get; the rest of the machine's ICMP traffic stays out of this socket.
    icmp_filter filter{};
    // A set bit blocks that ICMP type, hence the inversion: types 0, 3, 4, 11 and 12 make 0x1819,
    // and the filter becomes 0xffffe7e6.
    filter.data = ~((1u << kTypeEchoReply) | (1u << kTypeUnreachable) | (1u << kTypeSourceQuench) |
                    (1u << kTypeTimeExceeded) | (1u << kTypeParameterProblem));
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  } else {
    // Routers' errors come back through the error queue of the ping socket.
    int on = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
      // Saved before close(), which may change errno.
      if (error) *error = errno;
      ::close(fd);
      return nullptr;
    }
  }
  // The process id keeps programs apart and the counter keeps handles within this one apart.
  // Process 3000 with counter 0 gives 93000, cut to 16 bits: 27464.
  uint16_t id = uint16_t((uint32_t(::getpid()) * 31u + g_next_id.fetch_add(1)) & 0xffff);
  return std::unique_ptr<IcmpHandle>(new IcmpHandle(fd, opened, id));
}

IcmpHandle::~IcmpHandle() { ::close(fd_); }

EchoResult IcmpHandle::send_echo(uint32_t destination, uint8_t ttl, std::span<const uint8_t> payload,
                                 uint32_t timeout_ms) {
  EchoResult result;
  const uint16_t seq = ++sequence_;

  // Answers to earlier echoes that came too late must not be taken for this one.
  uint8_t buf[kReceiveBuffer];
  while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) {}
  // Errors wait in a queue of their own; an entry left there would make the next poll report
  // POLLERR at once.
  if (kind_ == SocketKind::Datagram) {
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {}
  }

  // The option takes an int and stays set on the socket, so it is written again for each echo.
  int ttl_value = ttl;
  if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl_value, sizeof ttl_value) != 0) {
    result.error_code = uint32_t(errno);
    return result;
  }

  // Eight zeroed header bytes, then the payload. The checksum field (bytes 2 and 3) must still be
  // zero when the sum is taken, so it is filled in last. Identifier and sequence are stored high
  // byte first, as read16 expects them.
  std::vector<uint8_t> packet(8);
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet[0] = kTypeEchoRequest;
  packet[1] = 0;
  packet[4] = uint8_t(id_ >> 8);
  packet[5] = uint8_t(id_);
  packet[6] = uint8_t(seq >> 8);
  packet[7] = uint8_t(seq);
  uint16_t sum = checksum(packet.data(), packet.size());
  packet[2] = uint8_t(sum >> 8);
  packet[3] = uint8_t(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(destination);
  const auto sent_at = Clock::now();
  const auto deadline = sent_at + std::chrono::milliseconds(timeout_ms);
  if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    int e = errno;
    // A neighbour that never answered: the network's own "host unreachable", not a fault of this machine.
    result.error_code = e == EHOSTUNREACH ? kDestHostUnreachable : uint32_t(e);
    return result;
  }

  for (;;) {
    // The wait is worked out anew from a fixed deadline, so signals and unrelated packets, which
    // just continue the loop, cannot prolong it.
    int wait = remaining_ms(deadline);
    if (wait <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    int n = ::poll(&pfd, 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error_code = uint32_t(errno);
      return result;
    }
    if (n == 0) break;

    if (kind_ == SocketKind::Raw) {
      sockaddr_in from{};
      socklen_t fromlen = sizeof from;
      ssize_t len = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromlen);
      if (len < 0) continue;
      if (len < 20) continue;
      // The low four bits give the IP header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes.
      // The ICMP header starts there and needs 8 more.
      size_t ihl = size_t(buf[0] & 0x0f) * 4;
      if (size_t(len) < ihl + 8) continue;
      const uint8_t* icmp = buf + ihl;
      uint8_t type = icmp[0];
      uint32_t from_addr = ntohl(from.sin_addr.s_addr);
      if (type == kTypeEchoReply) {
        // The kernel gives every raw ICMP socket a copy of incoming replies, so those meant for
        // other programs or handles are passed over here.
        if (read16(icmp + 4) != id_ || read16(icmp + 6) != seq) continue;
        result.reply = EchoReply{kSuccess, from_addr, elapsed_ms(sent_at)};
        return result;
      }
      if (type == kTypeUnreachable || type == kTypeTimeExceeded || type == kTypeParameterProblem ||
          type == kTypeSourceQuench) {
        // The quoted original: its IP header, then the first 8 bytes of our echo request.
        const uint8_t* inner = icmp + 8;
        // A 56-byte packet with a 20-byte header leaves 28 bytes, just enough for a quoted 20-byte
        // IP header and 8 bytes of the echo.
        size_t left = size_t(len) - ihl - 8;
        if (left < 20) continue;
        size_t inner_ihl = size_t(inner[0] & 0x0f) * 4;
        if (left < inner_ihl + 8 || inner[9] != IPPROTO_ICMP) continue;
        uint32_t inner_dst =
            (uint32_t(inner[16]) << 24) | (uint32_t(inner[17]) << 16) | (uint32_t(inner[18]) << 8) | inner[19];
        const uint8_t* quoted = inner + inner_ihl;
        // The error comes from whichever router sent it, so the quoted destination, identifier and
        // sequence are what tie it to this echo; from_addr is reported as the one that answered.
        if (inner_dst != destination || quoted[0] != kTypeEchoRequest || read16(quoted + 4) != id_ ||
            read16(quoted + 6) != seq)
          continue;
        result.reply = EchoReply{status_of(type, icmp[1]), from_addr, elapsed_ms(sent_at)};
        return result;
      }
      continue;
    }

    // Ping socket: replies arrive as plain ICMP (the kernel owns the identifier), errors in the error queue.
    if (pfd.revents & POLLERR) {
      uint8_t quoted[kReceiveBuffer];
      uint8_t control[512];
      sockaddr_in from{};
      iovec iov{quoted, sizeof quoted};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t len = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      // The error queue returns our own echo without an IP header. The identifier is not compared,
      // because the kernel has put in its own. Reading removes the entry even if it belongs to
      // another echo.
      if (len >= 8 && quoted[0] == kTypeEchoRequest && read16(quoted + 6) == seq) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
          auto* ee = reinterpret_cast<sock_extended_err*>(CMSG_DATA(c));
          // An ICMP origin means a router or the target sent the error, and its address follows
          // the error record. A local origin carries an errno from this machine and becomes an
          // error code without a reply.
          if (ee->ee_origin == SO_EE_ORIGIN_ICMP) {
            auto* offender = reinterpret_cast<sockaddr_in*>(SO_EE_OFFENDER(ee));
            result.reply =
                EchoReply{status_of(ee->ee_type, ee->ee_code), ntohl(offender->sin_addr.s_addr), elapsed_ms(sent_at)};
            return result;
          }
          if (ee->ee_origin == SO_EE_ORIGIN_LOCAL) {
            result.error_code = ee->ee_errno == EHOSTUNREACH ? kDestHostUnreachable : ee->ee_errno;
            return result;
          }
        }
      }
      // With both events set, the receive queue is still read below; with POLLERR alone there is
      // nothing in it.
      if (!(pfd.revents & POLLIN)) continue;
    }
    sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    ssize_t len = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromlen);
    if (len < 8) continue;
    // Unlike on the raw socket, the data starts directly with the ICMP header.
    if (buf[0] != kTypeEchoReply || read16(buf + 6) != seq) continue;
    result.reply = EchoReply{kSuccess, ntohl(from.sin_addr.s_addr), elapsed_ms(sent_at)};
    return result;
  }
  // Reached when poll ran out of time or the deadline had already passed.
  result.error_code = kRequestTimedOut;
  return result;
}

}  // namespace vz::icmp
