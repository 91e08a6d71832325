// The text in which a command's answer reaches the page.
#pragma once

#include <string>

namespace vz {

// The answer as the page reads it, from a script message or the byte channel alike: { ok } with the
// command's JSON text (null when it is empty), or { err } with its message.
std::string answer_wire(bool ok, const std::string& text);

// The same answer for a script message. The web view keeps a text that is all ASCII at one byte a
// character, and converts any other text to UTF-16 and copies it at two bytes a character each time it
// is handed on between the processes; a whole project file is copied so several times. So the
// characters outside ASCII are written as JSON escapes (\uXXXX, a surrogate pair above U+FFFF) whenever
// the escaped text is no longer than the UTF-16 form of the plain one: the page's JSON.parse reads the
// same values from either. A text that is not valid UTF-8 goes as answer_wire writes it.
std::string script_answer_wire(bool ok, const std::string& text);

}  // namespace vz
