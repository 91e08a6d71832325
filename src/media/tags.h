// Tags and the embedded picture of an audio file, read from the container without decoding sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/musical_key.h"
#include "platform/core/result.h"

namespace vz::media {

struct FileTags {
  std::optional<std::string> title, artist, album;
  std::optional<MusicalKey> key;
  std::optional<uint32_t> bpm;
  std::optional<std::string> picture;  // data address
  bool picture_is_front_cover = false;
};

// One tag as the container gives it.
struct TagEntry {
  std::string key;
  std::string value;
};
struct TagPicture {
  std::string declared_type;  // may be empty
  bool front_cover = false;
  std::string_view bytes;
};

// Fills the still absent fields from one set of tags (and, when wanted, its pictures).
void read_tag_values(const std::vector<TagEntry>& tags, const std::vector<TagPicture>& pictures, FileTags& out,
                     bool with_pictures);

// Never fails: every problem leaves fields absent. The demuxer reads a leading tag only when it is at most
// 1 MiB of tag data and 2 MiB of picture together; pictures are dropped unseen when none is wanted, and
// one above 2 MiB is never considered.
FileTags read_file_tags(const std::string& path, bool with_pictures);

// The embedded picture as a data address, none when the file has no acceptable one; fails only when the
// path cannot be examined or names a folder or a symbolic link.
Result<std::optional<std::string>> read_audio_cover(const std::string& path);

// The whole size of an ID3v2 tag at the start of an open file (header, body, footer); 0 when there is
// none. Nothing is read of a file whose size fstat() does not count.
uint64_t leading_id3v2_size(int fd);

// The extension of the path's last component (after the last "."), empty when it has none.
std::string path_extension(std::string_view path);

}  // namespace vz::media
