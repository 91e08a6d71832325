/*
 * Splits web addresses with libcurl's URL parser, checks them and encodes query parameters.
 * validated_https_url builds on parse_web_address and answers the parser's normalised text instead
 * of the input, so callers use the very address that was checked. form_encode stands apart and
 * prepares the query strings.
 */
#include "cover_lookup/web_address.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace vz::cover_lookup {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the text, so it is copied and released with curl_free. A part the address
// lacks, such as a port, answers none.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string input(text);
  // c_str() would end at a NUL byte, and libcurl would judge only the text before it.
  if (input.find('\0') != std::string::npos) return std::nullopt;
  // The flag lets unknown schemes parse as well, so a caller that needs HTTPS must check the
  // scheme itself.
  if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  WebAddress a;
  auto url = part(u.get(), CURLUPART_URL);
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!url || !scheme || !host) return std::nullopt;
  a.text = *url;
  a.scheme = ascii_lower(*scheme);
  a.host = ascii_lower(*host);
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    unsigned p = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), p);
    if (ec != std::errc{} || end != port->data() + port->size()) return std::nullopt;
    a.port = p;
  }
  a.has_credentials = part(u.get(), CURLUPART_USER).has_value() || part(u.get(), CURLUPART_PASSWORD).has_value();
  a.path = part(u.get(), CURLUPART_PATH).value_or("/");
  return a;
}

std::optional<std::string> validated_https_url(std::string_view text, std::string_view host,
                                               std::string_view path_prefix) {
  const auto a = parse_web_address(text);
  if (!a || a->scheme != "https" || a->has_credentials) return std::nullopt;
  // The expected host may carry a port of its own (a test server); otherwise only the default is right.
  std::string want_host(host);
  unsigned want_port = 443;
  // "localhost:8443" splits into "localhost" and 8443. A host with a bracket is left whole,
  // because the colons of an IPv6 address are not port separators.
  if (const size_t colon = want_host.rfind(':');
      colon != std::string::npos && want_host.find(']') == std::string::npos) {
    const std::string_view digits = std::string_view(want_host).substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), want_port).ec != std::errc{}) return std::nullopt;
    // `digits` points into want_host, so the port is read before the cut.
    want_host.resize(colon);
  }
  if (a->host != ascii_lower(want_host)) return std::nullopt;
  // An address without a port counts as 443, the same as one that spells it out.
  if (a->port.value_or(443) != want_port) return std::nullopt;
  if (a->path.substr(0, path_prefix.size()) != path_prefix) return std::nullopt;
  return a->text;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto encode = [](std::string& out, std::string_view s) {
    for (const char ch : s) {
      // The unsigned value keeps the table index within 0 to 15 for bytes above 0x7F; "Я" becomes
      // "%D0%AF".
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, k);
    out += '=';
    encode(out, v);
  }
  return out;
}

}  // namespace vz::cover_lookup
