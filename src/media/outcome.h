// What the media services answer: a value, or one error text meant for the user.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vz::media {

struct ErrorText {
  std::string text;
};

template <class T>
using Outcome = std::variant<T, ErrorText>;

inline ErrorText error_text(std::string text) { return ErrorText{std::move(text)}; }

template <class T>
bool failed(const Outcome<T>& o) {
  return o.index() == 1;
}

}  // namespace vz::media
