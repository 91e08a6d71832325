// ICMP echo over a raw ICMP socket, or the unprivileged ping socket where the system allows it.
// One echo at a time per handle; every answer is reported with the status codes the probe works with.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vz::icmp {

// Status codes of an echo outcome.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kDestNetUnreachable = 11002;
inline constexpr uint32_t kDestHostUnreachable = 11003;
inline constexpr uint32_t kDestProtocolUnreachable = 11004;
inline constexpr uint32_t kDestPortUnreachable = 11005;
inline constexpr uint32_t kPacketTooBig = 11009;
inline constexpr uint32_t kRequestTimedOut = 11010;
inline constexpr uint32_t kBadRoute = 11012;
inline constexpr uint32_t kTtlExpiredTransit = 11013;
inline constexpr uint32_t kTtlExpiredReassembly = 11014;
inline constexpr uint32_t kParameterProblem = 11015;
inline constexpr uint32_t kSourceQuench = 11016;

struct EchoReply {
  uint32_t status = 0;         // kSuccess for an echo reply, else the code of the ICMP message that came back
  uint32_t address = 0;        // IPv4 address that answered, host byte order
  uint32_t round_trip_ms = 0;  // whole milliseconds from send to answer
};

// Either a reply, or none and the code why: kRequestTimedOut / an unreachable code, or the errno of a
// local failure (the echo may never have left this machine).
struct EchoResult {
  std::optional<EchoReply> reply;
  uint32_t error_code = 0;
};

enum class SocketKind { Automatic, Raw, Datagram };

class IcmpHandle {
 public:
  // Automatic: the raw socket when permitted, else the ping socket. On failure: null and *error = errno.
  static std::unique_ptr<IcmpHandle> open(SocketKind kind, int* error);
  ~IcmpHandle();
  IcmpHandle(const IcmpHandle&) = delete;
  IcmpHandle& operator=(const IcmpHandle&) = delete;

  // Sends one echo request with this TTL and payload to `destination` (host byte order) and waits at most
  // `timeout_ms` for its answer.
  EchoResult send_echo(uint32_t destination, uint8_t ttl, std::span<const uint8_t> payload, uint32_t timeout_ms);

  SocketKind kind() const { return kind_; }

 private:
  IcmpHandle(int fd, SocketKind kind, uint16_t id) : fd_(fd), kind_(kind), id_(id) {}
  int fd_;
  SocketKind kind_;
  uint16_t id_;
  uint16_t sequence_ = 0;
};

}  // namespace vz::icmp
