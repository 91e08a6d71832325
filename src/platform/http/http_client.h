// One blocking HTTP client over libcurl for every subsystem of the studio.
// Every request has explicit time limits and a cap on the body it reads into memory (or hands the body to a
// sink block by block), sends the studio's User-Agent unless told not to, verifies TLS certificates and host names (the certificate authority file is the setting
// VZ_CA_FILE; unset means the system store) and follows no redirect unless the request asks for it.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::http {

// The User-Agent of every request of the studio.
inline constexpr const char* kUserAgent = "Velvicast-Zodudu/1.0.0";

struct Response;

struct Request {
  std::string method = "GET";  // "GET", "POST", "HEAD", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::optional<std::string> body;                           // sent as is (set Content-Type yourself)
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds total_timeout{30000};  // the whole request, body included; 0: no overall limit
  // When set: once connected, the answer and then each part of the body must arrive within this time.
  std::chrono::milliseconds stall_timeout{0};
  std::size_t body_cap = 0;  // set it: at most body_cap + 1 body bytes are kept; a longer body is OverCap
  bool https_only = true;    // a plain http:// address fails without anything being sent
  int max_redirects = 0;     // 0: a redirect answer is handed back as it is
  std::optional<std::string> user_agent = std::string(kUserAgent);  // none: no User-Agent header at all
  // When set, the body is not kept: each block goes to the sink as it arrives, with the answer's status
  // and headers; the sink answers false to end the transfer (BodyState::Stopped). body_cap is not used.
  std::function<bool(const Response& head, std::string_view block)> body_sink;
};

// What the body reading came to once the status line and headers had arrived.
enum class BodyState {
  Complete,    // the whole body, at most body_cap bytes
  OverCap,     // the declared length or the bytes read went past body_cap; reading stopped
  ReadFailed,  // the connection broke or the time ran out while the body was read
  Stopped,     // the body sink ended the transfer
};

struct Response {
  long status = 0;
  std::optional<uint64_t> content_length;  // the declared length, when the server gave one
  std::string body;                        // up to body_cap + 1 bytes (empty when OverCap by declaration)
  BodyState body_state = BodyState::Complete;
  bool timed_out = false;                                    // ReadFailed because a time limit ran out
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names as sent
};

enum class FailureKind {
  ClientNotBuilt,  // the library could not make a handle
  Transport,       // no answer: name resolution, connection, TLS, time limit, refused scheme
};

struct Failure {
  FailureKind kind;
  std::string detail;      // the library's description, for logs; never meant for the user
  bool timed_out = false;  // a Transport failure because a time limit ran out
};

struct Result {
  std::optional<Response> response;  // set when an answer (status line and headers) arrived
  std::optional<Failure> failure;    // set otherwise
};

// Runs one request on the calling thread and blocks until it ends or its time limit runs out.
Result perform(const Request& request);

// The certificate authority file in use ("" for the system store).
std::string ca_file();

}  // namespace vz::http
