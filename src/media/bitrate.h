// Average bit rate of an audio file: the MP3 frame walk, or packet sizes and durations for other codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vz::media {

// Kilobits per second; none when the file cannot be measured. Never fails.
std::optional<uint32_t> estimate_bitrate(const std::string& path);

// The MP3 frame walk alone (tags at both ends removed, Xing/Info/VBRI header frames skipped).
std::optional<uint32_t> mp3_frame_bitrate(const std::string& path);
// The same over a file already opened and checked; takes ownership of `fd` in every case.
std::optional<uint32_t> mp3_frame_bitrate_of(int fd);

}  // namespace vz::media
