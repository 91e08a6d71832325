// The file browser's listing of one folder (its subfolders and audio files) or of the computer's roots,
// and the recursive scan of a music folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "records/media_records.h"

namespace vz::media_library {

// Most entries examined in one folder.
inline constexpr uint64_t kListingEntryLimit = 20000;

// mp3, wav, ogg, aac, m4a, mp4, aif, flac, aiff or opus, ignoring ASCII letter case.
bool is_listing_extension(std::string_view path);

// The roots of the computer: "/", the home folder, then the mount points below /media, /run/media and
// /mnt in the order of `mount_info` (the text of /proc/self/mountinfo). Nothing is probed.
DirectoryListing drive_list(const std::optional<std::string>& home, std::string_view mount_info);

// No path, or a blank one: the computer's roots. Otherwise the folders and audio files of the folder, at
// most 20,000 entries examined, folders first, then by lower-case name.
Result<DirectoryListing> list_audio_folder_blocking(const std::optional<std::string>& path);

// Every audio file below the folder, ordered by lower-case path.
Result<PathList> scan_audio_folder(const std::string& path);

}  // namespace vz::media_library
