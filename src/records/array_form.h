// The array form of a declared record, read element by element the way the user interface's JSON reader
// does: the declared elements are read first (the first bad one refuses the record); a missing element
// takes its default when the field has one, and otherwise refuses the record with the position of that
// field ("invalid length 2, expected struct AudioAnalysis with 29 elements"); only then is an array longer
// than the field list refused ("invalid length N, expected fewer elements in array").
#pragma once

#include <string>

#include "records/json_kit.h"

namespace vz {

template <Record R>
R read_array_form(const Json& v) {
  constexpr auto& desc = record_fields<R>;
  constexpr size_t n = std::remove_cvref_t<decltype(desc)>::size;
  if (!v.is_array()) throw_invalid_type(v, std::string("struct ") + desc.name);
  R out{};
  std::apply(
      [&](const auto&... field) {
        size_t i = 0;
        auto take = [&](const auto& f) {
          if (i < v.size()) {
            detail::read_field(out, f, v[i]);
          } else if (f.required) {
            throw JsonReadError("invalid length " + std::to_string(i) + ", expected struct " + desc.name + " with " +
                                std::to_string(n) + " elements");
          }
          ++i;
        };
        (take(field), ...);
      },
      desc.list);
  if (v.size() > n)
    throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  return out;
}

// A record from an object (the kit's object form) or an array (above); any other value is refused.
template <Record R>
R read_record_form(const Json& v) {
  if (v.is_array()) return read_array_form<R>(v);
  if (v.is_object()) return read_value<R>(v);
  throw_invalid_type(v, std::string("struct ") + record_fields<R>.name);
}

// A list of records, each element in either form.
template <Record R>
std::vector<R> read_record_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<R> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_record_form<R>(e));
  return out;
}

}  // namespace vz
