// Small helpers of the record tests: read a JSON text as a type and report the value or the reason.
#pragma once

#include <optional>
#include <string>

#include "records/json_kit.h"

namespace vz::test {

// The reader's refusal text, or "" when the text reads.
template <class T>
std::string read_error(const std::string& json) {
  try {
    (void)read_value<T>(Json::parse(json));
    return "";
  } catch (const JsonReadError& e) {
    return e.what();
  }
}

template <class T>
T read_text(const std::string& json) {
  return read_value<T>(Json::parse(json));
}

// The record written, then read back.
template <class T>
T round_trip(const T& v) {
  return read_value<T>(Json::parse(to_json(v)));
}

}  // namespace vz::test
