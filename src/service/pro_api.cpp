/*
 * Checks the login and key locally, posts one request and turns the JSON answer into a sorted list
 * of names. Each step returns its message at the first failure, so a malformed login or key causes
 * no request.
 */
#include "service/pro_api.h"

#include <algorithm>

#include "service/service_settings.h"
#include "service/station_text.h"
#include "service/service_client.h"

namespace vz::service {

Result<std::vector<std::string>> check_pro_api_key(const std::string& login, const std::string& key) {
  using O = Result<std::vector<std::string>>;
  // The login goes into the URL path unencoded, so it must consist of plain characters; the key is
  // form-encoded instead.
  if (!is_plain_station_login(login)) return O::error(kBadLoginText);
  if (key.empty() || key.size() > 512 || has_control_char(key)) return O::error("Некорректный PRO API-ключ");
  auto client = build_service_http_client(service_limits().pro_api);
  if (!client.ok()) return O::error(client.error_text());

  http::Request req;
  req.method = "POST";
  req.url = service_url("/ru/api/" + login + "?apikey=" + form_encode(key));
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = "act=library_list";
  constexpr size_t kCap = 4 * 1024 * 1024;
  auto sent = client->send(std::move(req), kCap);
  if (!sent.response) {
    if (sent.failure == ServiceHttpClient::SendFailure::NotBuilt) return O::error(kClientNotBuiltText);
    return O::error("Velvicast недоступен или соединение было прервано");
  }
  auto body = read_body_capped(*sent.response, kCap);
  if (!body.ok()) return O::error(body.error_text());
  const Json& v = body.value();
  std::vector<std::string> names;
  // A JSON answer that is not an object gives an empty list, not an error.
  if (v.is_object()) {
    auto err = v.find("error");
    // Only a string "error" means refusal; one of another type is listed like any other member.
    if (err != v.end() && err->is_string())
      return O::error("Velvicast отклонил запрос PRO API. Проверьте логин станции, API-ключ и права доступа.");
    for (auto it = v.begin(); it != v.end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return names;
}

}  // namespace vz::service
