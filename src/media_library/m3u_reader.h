// M3U playlists and dropped files and folders, turned into lists of audio file paths.
#pragma once

#include <string>
#include <vector>

#include "platform/core/result.h"
#include "records/media_records.h"

namespace vz::media_library {

// Largest M3U list read (8 MiB).
inline constexpr uint64_t kM3uSizeLimit = 8388608;

// The existing audio files the list names, in its order, as canonical paths; comments, directives,
// addresses ("://") and lines that name nothing playable are dropped. Errors: "Не удалось открыть M3U: …",
// "Файл M3U слишком большой", "Не удалось прочитать M3U: …" (also for text that is not UTF-8).
Result<PathList> read_m3u(const std::string& path);

// Folders (not links) walked for audio files, audio files kept as given, anything else ignored; ordered
// by lower-case form, neighbours equal but for ASCII letter case dropped (the first stays). A folder that
// cannot be walked fails the whole call with its error.
Result<PathList> expand_dropped_paths(const std::vector<std::string>& paths);

}  // namespace vz::media_library
