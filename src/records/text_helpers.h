// Small text cleaners and list orderings shared by the media, broadcast, device and capture code.
// Texts are UTF-8; every limit counts characters (Unicode scalar values), never bytes, and no helper cuts
// inside a character. A malformed byte sequence counts as one character and is passed on unchanged.
// All are pure functions: no state, no failure, no locking.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/media_records.h"
#include "records/mixer_records.h"

namespace vz {

// The text without control characters (general category Cc), at most `max_chars` characters; skipped
// characters do not count and nothing after the limit is looked at.
std::string strip_control_chars(std::string_view text, size_t max_chars);
// The text without markup ("<" up to the next ">", no nesting, an unclosed "<" drops the rest; a stray ">"
// is dropped) and without control characters, at most `max_chars` characters. Entities stay as written.
std::string strip_html_markup(std::string_view text, size_t max_chars);
// The text's first `max_chars` characters, unchanged.
std::string collect_text_chars(std::string_view text, size_t max_chars);
// The text without control characters, whatever its length.
std::string collect_metadata_chars(std::string_view text);
// The text with every White_Space character removed.
std::string collect_key_text(std::string_view text);
// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case form of a text (final sigma included).
std::string lower_case_text(std::string_view text);

// Strict "less than" orderings for stable sorts.
// By lower-case form, then bytewise (a prefix first); texts equal in lower case are not less.
bool compare_text_ci(std::string_view a, std::string_view b);
// Folders first, then by name as compare_text_ci.
bool compare_directory_entries(const DirectoryEntry& a, const DirectoryEntry& b);
// By executable name as compare_text_ci, then window title bytewise, then pid ascending.
bool compare_capture_targets(const ProcessTarget& a, const ProcessTarget& b);

}  // namespace vz
