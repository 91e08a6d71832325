// Import of playlists saved by the radio-automation program RadioBOSS (M3U or M3U8): the text encoding
// is decided, local audio files and stop markers become entries, every other line an issue with its
// reason. Nothing is played or changed.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "records/media_records.h"

namespace vz::media_library {

inline constexpr uint64_t kRadioPlaylistSizeLimit = 8388608;  // 8 MiB
inline constexpr uint64_t kRadioPlaylistLineLimit = 50000;
inline constexpr size_t kRadioPlaylistLineBytes = 32768;
inline constexpr const char* kUtf8Label = "UTF-8";
inline constexpr const char* kWindows1251Label = "Windows-1251 (предположение; для других языков используйте M3U8)";

// Reads, decodes and parses the playlist and tells whether its ".state" file lies beside it.
Result<RadioPlaylistImport> read_playlist_text(const std::string& path);

// The entries and issues of a decoded playlist; relative lines are joined to `base_folder`.
// `state_file_present` is left false.
Result<RadioPlaylistImport> parse_radio_playlist(std::string_view text, std::string_view encoding,
                                                 const std::string& base_folder);

}  // namespace vz::media_library
