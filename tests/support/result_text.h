// A Result<void> as the checks compare it: none when it is ok, else its error text.
#pragma once
#include <optional>
#include <string>

#include "platform/core/result.h"

namespace testing_result {

inline std::optional<std::string> failure_of(const vz::Result<void>& r) {
  if (r.ok()) return std::nullopt;
  return r.error_text();
}

}  // namespace testing_result
