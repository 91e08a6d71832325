// The one result type of fallible calls: a value, or an error text written for the user (Russian or
// English as the caller's message says; callers pass it on unchanged). `Result<void>` is the form
// without a value.
//
//   Result<Track> open(...);              return track;   or   return fail("Не удалось …");
//   if (!r) return r.failure();           a failure passes on to a result of any other type
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vz {

// An error text on its way into a Result of any type.
struct Failure {
  std::string text;
};
inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit on purpose
  Result(Failure f) : error_(std::move(f.text)) {}  // NOLINT: implicit on purpose
  static Result error(std::string text) { return Result(Failure{std::move(text)}); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only on a result that is ok.
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error text; empty on a result that is ok.
  const std::string& error_text() const { return error_; }
  Failure failure() const { return Failure{error_text()}; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure f) : error_(std::move(f.text)), failed_(true) {}  // NOLINT: implicit on purpose
  static Result success() { return Result(); }
  static Result error(std::string text) { return Result(Failure{std::move(text)}); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The error text; empty on a result that is ok.
  const std::string& error_text() const { return error_; }
  Failure failure() const { return Failure{error_}; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace vz
