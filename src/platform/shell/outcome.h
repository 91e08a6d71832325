// A result of a window-shell operation: a value, or the shell's error text.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vz {

template <class T = std::monostate>
class Outcome {
 public:
  static Outcome success(T value = T{}) { return Outcome(std::move(value), {}); }
  static Outcome failure(std::string text) { return Outcome(std::nullopt, std::move(text)); }
  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Outcome(std::optional<T> v, std::string e) : value_(std::move(v)), error_(std::move(e)) {}
  std::optional<T> value_;
  std::string error_;
};

using Status = Outcome<std::monostate>;
inline Status ok_status() { return Status::success(); }

}  // namespace vz
