// A local HTTPS server for the service's web endpoints, with its own generated certificate authority.
// Routes are set by the test; every request is recorded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "broadcast_support/child_process.h"

namespace vz::testing {

class HttpsStub {
 public:
  // Generates the authority and a certificate for 127.0.0.1 and localhost, starts the server and waits
  // (bounded) until it listens. Throws when any of that fails.
  HttpsStub();
  ~HttpsStub();

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the value for the service's web host setting.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }

  // Replaces every route: {"/path": {"status":..., "body":..., "headers":{...}, "content_length":..., "delay_ms":...}};
  // "body_base64" in place of "body" sends bytes that are not text.
  void set_routes(const nlohmann::json& routes);
  // The requests received so far, oldest first: {"method","path","headers","body"}.
  std::vector<nlohmann::json> requests() const;
  void clear_requests();

 private:
  TempDir dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
};

}  // namespace vz::testing
