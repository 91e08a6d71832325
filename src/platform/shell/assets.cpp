/*
 * Answers page requests from brotli-compressed assets held in a table. A request path is
 * normalized and tried under several keys; the first asset found is unpacked and given a media
 * type from its bytes, its extension or a default. HTML pages also get their nonce placeholders
 * filled in, and the same nonces, together with the known script hashes, are added to the content
 * security policy that goes out with that page. Body and policy must therefore be produced in the
 * same call.
 */
#include "platform/shell/assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace vz {

std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, size_t size, size_t size_hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::vector<uint8_t> out;
  // The hint is just a first size: too small and the buffer grows, too large and it is trimmed at
  // the end. Without one, 100 input bytes start with 1024 and 1000 with 4000.
  out.resize(size_hint > 0 ? size_hint : std::max<size_t>(size * 4, 1024));
  size_t avail_in = size;
  const uint8_t* next_in = data;
  size_t written = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (true) {
    size_t avail_out = out.size() - written;
    // Worked out anew each round, because growing the vector may move its memory.
    uint8_t* next_out = out.data() + written;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2 + 1024);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // Input that ends too early also stops the loop, with a result asking for more input, and is
  // refused here like corrupt data.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::vector<uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  // The binary search needs the table sorted by path in byte order; otherwise assets that exist
  // may not be found. It yields the first path not less than the one wanted, hence the test for
  // equality below.
  auto it = std::lower_bound(table_.files.begin(), table_.files.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table_.files.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->data, it->size, it->uncompressed_size);
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view html_path) const {
  // The hashes shared by all pages come first, then those of the page whose name equals
  // `html_path` exactly, leading slash included.
  std::vector<std::string> out(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& page : table_.page_hashes)
    if (page.page == html_path) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text. "a%20b" becomes "a b", while "%zz" or a final "%2" is
    // kept as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  // Invalid UTF-8 becomes the replacement character.
  gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(const std::vector<uint8_t>& b, std::initializer_list<uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin());
}

const char* sniff(const std::vector<uint8_t>& b) {
  if (starts_with_bytes(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts_with_bytes(b, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with_bytes(b, {'G', 'I', 'F', '8'})) return "image/gif";
  // Other formats share the RIFF header, so the form name at offset 8 decides. The length test
  // comes first to keep the comparison inside the buffer.
  if (b.size() >= 12 && starts_with_bytes(b, {'R', 'I', 'F', 'F'}) && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return "image/webp";
  if (starts_with_bytes(b, {0x00, 0x00, 0x01, 0x00})) return "image/x-icon";
  if (starts_with_bytes(b, {'w', 'O', 'F', '2'})) return "font/woff2";
  if (starts_with_bytes(b, {'w', 'O', 'F', 'F'})) return "font/woff";
  if (starts_with_bytes(b, {0x00, 'a', 's', 'm'})) return "application/wasm";
  // No known signature; the caller goes on to the extension.
  return nullptr;
}

struct ExtensionType {
  std::string_view ext;
  std::string_view type;
};
constexpr ExtensionType kExtensionTypes[] = {
    {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"css", "text/css"},      {"html", "text/html"},
    {"htm", "text/html"},      {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},       {"gif", "image/gif"},     {"webp", "image/webp"},
    {"ico", "image/x-icon"},   {"woff", "font/woff"},        {"woff2", "font/woff2"},  {"ttf", "font/ttf"},
    {"otf", "font/otf"},       {"wasm", "application/wasm"}, {"txt", "text/plain"},    {"map", "application/json"},
};

std::string random_nonce() {
  // One generator per thread, seeded on first use, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

}  // namespace

std::string normalize_request_path(std::string_view request_path) {
  std::string_view p = request_path;
  // One trailing slash is removed before decoding and one leading slash after it: "/about/" gives
  // "about", while "/" and an empty path give "index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded.empty() ? std::string("index.html") : decoded;
}

std::string media_type_for(std::string_view request_path, const std::vector<uint8_t>& body) {
  // The content wins over the name: PNG data requested as "a.jpg" is served as image/png.
  if (const char* sniffed = sniff(body)) return sniffed;
  std::string_view last = request_path;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(last.substr(dot + 1));
    // The cast to unsigned char matters, as tolower is undefined for negative values. The table
    // holds lower-case extensions, so "JS" matches "js".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& e : kExtensionTypes)
      if (e.ext == ext) return std::string(e.type);
  }
  // Reached without a known extension, as with "/about" answered from "/about.html".
  return "text/html";
}

// Appends the sources to the script-src and style-src directives and rejoins the policy.
// "default-src 'self'; script-src 'self'" with the script source 'nonce-5' becomes "default-src
// 'self'; script-src 'self' 'nonce-5'". A directive that the policy lacks is not added.
std::string policy_with_sources(std::string_view policy, const std::vector<std::string>& script_sources,
                                const std::vector<std::string>& style_sources) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  // The last directive has no semicolon, so `end` becomes the size and the next `pos` lies one
  // past it, which ends the loop. Empty directives are dropped.
  while (pos <= policy.size()) {
    size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(pos, end - pos);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) {
      std::string d(directive);
      std::string_view name = directive.substr(0, directive.find(' '));
      const auto* extra = name == "script-src" ? &script_sources : name == "style-src" ? &style_sources : nullptr;
      if (extra)
        for (const auto& s : *extra) d += " " + s;
      if (!first) out += "; ";
      out += d;
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path,
                                       std::string_view policy) {
  const std::string path = normalize_request_path(request_path);
  // The order is the preference: "about" is tried as "/about", "/about.html" and
  // "/about/index.html". The main page comes last, so an unknown path still gets a page, and
  // nothing is returned only when that is absent too.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    ServedAsset served;
    served.found_path = key;
    // Must come before the next line, which moves the bytes away.
    served.media_type = media_type_for(request_path.empty() ? std::string_view("/") : request_path, *bytes);
    served.body = std::move(*bytes);
    if (ends_with(key, ".html")) {
      std::vector<std::string> script_sources;
      std::vector<std::string> style_sources;
      // Nonce placeholders of the page get a fresh number on every request.
      std::string text(served.body.begin(), served.body.end());
      bool changed = false;
      for (auto [placeholder, target] :
           {std::pair{"__VLVC_SCRIPT_NONCE__", &script_sources}, std::pair{"__VLVC_STYLE_NONCE__", &style_sources}}) {
        std::string_view ph = placeholder;
        // Each occurrence gets its own nonce and its own source in the policy. The search goes on
        // after the inserted number, so replaced text is not scanned again.
        for (size_t at = text.find(ph); at != std::string::npos; at = text.find(ph, at)) {
          std::string nonce = random_nonce();
          text.replace(at, ph.size(), nonce);
          target->push_back("'nonce-" + nonce + "'");
          at += nonce.size();
          changed = true;
        }
      }
      if (changed) served.body.assign(text.begin(), text.end());
      // Looked up by the key that was found, not the requested path, so a fallback page brings its
      // own hashes.
      for (auto& h : assets.csp_hashes(key)) script_sources.push_back(std::move(h));
      served.content_security_policy = policy_with_sources(policy, script_sources, style_sources);
    }
    return served;
  }
  return std::nullopt;
}

}  // namespace vz
