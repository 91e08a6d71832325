// Record forms by name: the array form alone, either form, and a list of records in either form. The
// kit's reader does the work (declared elements first, defaults for missing trailing ones, the length
// refused last).
#pragma once

#include <string>

#include "records/json_kit.h"

namespace vz {

template <Record R>
R read_array_form(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, std::string("struct ") + record_fields<R>.name);
  return read_value<R>(v);
}

// A record from an object (the kit's object form) or an array (above); any other value is refused.
template <Record R>
R read_record_form(const Json& v) {
  return read_value<R>(v);
}

// A list of records, each element in either form.
template <Record R>
std::vector<R> read_record_list(const Json& v) {
  return read_value<std::vector<R>>(v);
}

}  // namespace vz
