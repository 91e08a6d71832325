// A value or a message for the user: the outcome of most operations of the LIVE broadcast subsystem.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace vz::broadcast {

template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;

  Outcome(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  static Outcome fail(std::string message) {
    Outcome o;
    o.error = std::move(message);
    return o;
  }
  bool ok() const { return value.has_value(); }

 private:
  Outcome() = default;
};

// Success or a message.
struct Status {
  std::optional<std::string> error;
  static Status success() { return {}; }
  static Status fail(std::string message) { return {std::move(message)}; }
  bool ok() const { return !error; }
};

}  // namespace vz::broadcast
