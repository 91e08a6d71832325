// Settings read from the environment: service hosts, certificate authority file, time limits and the like.
// Each has the product's value as its default; tests point them elsewhere through VZ_* variables.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

// The variable's value, or `fallback` when it is unset or empty.
std::string setting_text(const char* name, std::string_view fallback);
// The variable as a decimal integer, or `fallback` when unset, empty or not a whole number.
int64_t setting_int(const char* name, int64_t fallback);
// The variable's value when it is set and not empty.
std::optional<std::string> env_value(const char* name);

}  // namespace vz
