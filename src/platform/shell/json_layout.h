// Laying out compact JSON text with indentation, for the byte channel: a page sends a large JSON file as
// the compact text its JSON.stringify makes quickly and has it laid out here, instead of running the much
// slower indenting form of JSON.stringify itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz {

// `compact` (JSON text without any whitespace outside its strings, as JSON.stringify(value) writes it)
// laid out exactly as JSON.stringify(value, null, 2) writes the same value: every member of a non-empty
// object or array on a line of its own, indented by two spaces a level, ": " between a key and its value,
// and "{}" and "[]" for empty ones; strings, numbers and literals unchanged. Nothing for a text that is not
// laid out so: whitespace or another character between tokens, brackets that do not match or stay open,
// a key that is not a string, a missing colon, a raw control character or an unterminated string,
// anything after the value. (Numbers and literals are copied as runs of their characters, not read.)
std::optional<std::string> indented_json(std::string_view compact);

}  // namespace vz
