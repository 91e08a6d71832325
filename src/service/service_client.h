// The HTTPS client of every request of the LIVE broadcast subsystem to the service's web host, the
// capped reader of its JSON answers, and the station profile check.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/http/http_client.h"
#include "records/json_kit.h"

namespace vz::service {

inline constexpr const char* kClientNotBuiltText = "Не удалось подготовить защищённое соединение с Velvicast.";

// A blocking HTTPS client: the given total time limit (body included), a 6 s connect limit, HTTPS only,
// no redirects, the studio's User-Agent, certificates and host names verified.
class ServiceHttpClient {
 public:
  explicit ServiceHttpClient(std::chrono::milliseconds total_timeout);

  enum class SendFailure { NotBuilt, NoResponse };
  struct Sent {
    std::optional<http::Response> response;
    SendFailure failure = SendFailure::NoResponse;
  };
  // `request` gets this client's limits, User-Agent and scheme rules; its body cap is `body_cap`.
  Sent send(http::Request request, std::size_t body_cap) const;

 private:
  std::chrono::milliseconds total_;
  std::chrono::milliseconds connect_;
};

// The client, or kClientNotBuiltText.
Result<ServiceHttpClient> build_service_http_client(std::chrono::milliseconds total_timeout);

// "https://" + the service's web host + path.
std::string service_url(const std::string& path);

// Status 2xx, a declared length and a body within the cap, one JSON value: the value; otherwise the
// service's messages.
Result<Json> read_body_capped(const http::Response& response, std::size_t cap);

struct StationProfile {
  std::optional<bool> online;  // none: unknown
  uint64_t public_streams = 0;
};
// GET "/users/" + login + "/status.json" with a 12 s limit and a 2 MiB cap.
Result<StationProfile> check_station_profile(const std::string& login);
// The profile of an answer already read (the JSON value must hold `port`).
Result<StationProfile> station_profile_from_json(const Json& value);

}  // namespace vz::service
