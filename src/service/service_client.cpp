/*
 * Sends requests to the service's web host and turns the answers into values or messages for the
 * user. A request passes through ServiceHttpClient::send, which imposes the common rules, and its
 * response through read_body_capped, which checks and parses it. The station check joins these
 * steps and hands the JSON to station_profile_from_json. The client holds nothing but its two time
 * limits.
 */
#include "service/service_client.h"

#include <limits>

#include "service/service_settings.h"

namespace vz::service {

// The connect limit is read from the settings here, so a later change reaches only clients built
// afterwards.
ServiceHttpClient::ServiceHttpClient(std::chrono::milliseconds total_timeout)
    : total_(total_timeout), connect_(service_limits().service_connect) {}

ServiceHttpClient::Sent ServiceHttpClient::send(http::Request request, std::size_t body_cap) const {
  // These assignments replace whatever the caller put in the same fields. The request is taken by
  // value, so the caller's own copy is not altered.
  request.total_timeout = total_;
  request.connect_timeout = connect_;
  request.https_only = true;
  request.max_redirects = 0;
  request.user_agent = http::kUserAgent;
  request.body_cap = body_cap;
  http::Result r = http::perform(request);
  Sent out;
  if (r.response) {
    // Any HTTP answer counts as a response, a 404 too; the status is left to the caller. The
    // failure field then keeps its default and says nothing.
    out.response = std::move(r.response);
  } else {
    out.failure = r.failure && r.failure->kind == http::FailureKind::ClientNotBuilt ? SendFailure::NotBuilt
                                                                                    : SendFailure::NoResponse;
  }
  return out;
}

Result<ServiceHttpClient> build_service_http_client(std::chrono::milliseconds total_timeout) {
  // The handle itself is made per request; what can fail here is the TLS set-up the client relies on.
  return ServiceHttpClient(total_timeout);
}

// Nothing is put between host and path, so the path must begin with "/".
std::string service_url(const std::string& path) { return "https://" + service_web_host() + path; }

Result<Json> read_body_capped(const http::Response& response, std::size_t cap) {
  using O = Result<Json>;
  // The status is tested first, so the body of an error answer is not parsed and the user sees the
  // HTTP number.
  if (response.status < 200 || response.status > 299)
    return O::error("Velvicast вернул HTTP " + std::to_string(response.status) + ".");
  if (response.content_length && *response.content_length > cap) return O::error("Ответ Velvicast слишком большой.");
  if (response.body_state == http::BodyState::ReadFailed) return O::error("Не удалось прочитать ответ Velvicast.");
  // A body of exactly the cap passes; one byte more is refused, even when the answer declared no
  // length.
  if (response.body_state == http::BodyState::OverCap || response.body.size() > cap)
    return O::error("Ответ Velvicast слишком большой.");
  // With exceptions off, a parse error yields a discarded value, which the next line turns into a
  // message.
  Json value = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return O::error("Velvicast вернул неожиданный формат ответа.");
  return value;
}

Result<StationProfile> station_profile_from_json(const Json& value) {
  // Only the presence of "port" matters; its value is not looked at.
  if (!value.is_object() || !value.contains("port"))
    return Result<StationProfile>::error("Velvicast не подтвердил профиль станции");
  StationProfile p;
  auto online = value.find("online");
  if (online != value.end()) {
    // The unsigned test comes first because is_number_integer is true for unsigned numbers as
    // well. 3 gives true, 0 and -1 give false; a fraction, a string or a number above the int64_t
    // maximum leaves the state unknown.
    if (online->is_number_unsigned()) {
      uint64_t u = online->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) p.online = u > 0;
    } else if (online->is_number_integer()) {
      p.online = online->get<int64_t>() > 0;
    }
  }
  auto streams = value.find("streams");
  // A missing "streams", or one that is not an array, leaves the count at 0.
  if (streams != value.end() && streams->is_array()) p.public_streams = streams->size();
  return p;
}

Result<StationProfile> check_station_profile(const std::string& login) {
  using O = Result<StationProfile>;
  auto client = build_service_http_client(service_limits().station_check);
  if (!client.ok()) return O::error(client.error_text());
  http::Request req;
  req.method = "GET";
  req.url = service_url("/users/" + login + "/status.json");
  req.headers.emplace_back("Accept", "application/json");
  auto sent = client->send(std::move(req), 2 * 1024 * 1024);
  if (!sent.response) {
    if (sent.failure == ServiceHttpClient::SendFailure::NotBuilt) return O::error(kClientNotBuiltText);
    return O::error("Не удалось подтвердить станцию через HTTPS Velvicast");
  }
  // This must precede read_body_capped, which would report a 404 only as a general HTTP error.
  if (sent.response->status == 404) return O::error("Станция с таким логином не найдена");
  auto body = read_body_capped(*sent.response, 2 * 1024 * 1024);
  if (!body.ok()) return O::error(body.error_text());
  return station_profile_from_json(body.value());
}

}  // namespace vz::service
