// What counts as an audio file for playlists, dropped paths and folder scans, and the recursive walk
// that collects them. Paths handed in and out are record texts (platform/core/path_text.h) unless a
// function says it takes the file system's bytes; display texts show ill-formed bytes as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "records/media_records.h"

namespace vz::media_library {

// The extension of the path's last component: the part after its last "."; none (empty view and false)
// for a name without a dot or a name that only begins with ".".
bool path_extension(std::string_view path, std::string_view& extension);
// Whether the texts are equal when ASCII letters are compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// flac, mp3, wav, aac, m4a, ogg or mp4, ignoring ASCII letter case.
bool is_audio_extension(std::string_view path);

// The path's bytes as display text: invalid UTF-8 sequences replaced by U+FFFD.
std::string display_text(std::string_view path);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The system's text for a path that holds a NUL character, which no file name can.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The canonical absolute form of an existing path, in bytes (links followed), or nothing with errno set.
std::optional<std::string> canonical_path(const std::string& path);
// "<system message> (os error N)".
std::string os_error_text(int error_number);

// Appends the record path of every regular file below `folder` (bytes) that is_audio_extension accepts, depth first in
// the order the system lists the entries; symbolic links are never followed. The first error ends the
// walk ("Не удалось прочитать папку <folder>: …" or "Не удалось прочитать элемент папки: …"); what was
// appended before it stays in the list.
Result<bool> collect_audio_files(const std::string& folder, PathList& list);

}  // namespace vz::media_library
