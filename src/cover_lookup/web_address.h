// Web addresses of the cover services: parsing (libcurl's URL parser), the HTTPS check against an expected
// host and path, and form encoding of query parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::cover_lookup {

struct WebAddress {
  std::string text;  // the normalised address
  std::string scheme;
  std::string host;              // lower-case
  std::optional<unsigned> port;  // when the address gives one
  bool has_credentials = false;  // a user name or a password
  std::string path;
};

// The address when `text` parses as an absolute address.
std::optional<WebAddress> parse_web_address(std::string_view text);

// The normalised address when it is HTTPS on `host` ("name" or "name:port"; without a port only the HTTPS
// default is accepted), carries no user name or password, and its path begins with `path_prefix`.
std::optional<std::string> validated_https_url(std::string_view text, std::string_view host,
                                               std::string_view path_prefix);

// application/x-www-form-urlencoded: "k=v&k2=v2", blanks as "+", bytes other than letters, digits and
// "*-._" as %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vz::cover_lookup
