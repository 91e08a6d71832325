/*
 * Reads environment variables as text or integers, treating an empty variable as unset.
 */
#include "platform/env/settings.h"

#include <charconv>
#include <cstdlib>

namespace vz {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string setting_text(const char* name, std::string_view fallback) {
  auto v = env_value(name);
  return v ? *v : std::string(fallback);
}

int64_t setting_int(const char* name, int64_t fallback) {
  auto v = env_value(name);
  if (!v) return fallback;
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  // The whole text must be consumed: "80" is taken, while "80x", " 80", "+80" and a number beyond
  // int64_t give the fallback.
  if (ec != std::errc() || ptr != v->data() + v->size()) return fallback;
  return out;
}

}  // namespace vz
