// Tags and the embedded picture of an audio file, read from the container without decoding sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/musical_key.h"
#include "platform/core/result.h"
#include "platform/playback/contained_input.h"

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

// What a reader keeps from a demuxer that would otherwise read a file's metadata whole: ranges of the file
// cut out of its view and bytes shown changed (ContainedInput::Options).
struct MetadataKept {
  std::vector<playback::ContainedInput::Options::Span> hidden;
  std::vector<playback::ContainedInput::Options::Patch> patched;
};

// The metadata blocks of a FLAC file (an open file starting with "fLaC") kept from the demuxer: every
// picture block above `picture_bytes` of image (all of them for 0: no pictures wanted), and the comment and
// cue sheet blocks from the one that would take their sum past `tag_bytes`, cut out. When the real last
// block is among them, the header of the last block that remains is shown with the "last block" bit set.
// Nothing is kept from the demuxer in any other file, nor in one whose blocks cannot be walked within its
// size.
MetadataKept flac_blocks_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes);

// The same for the item lists ("ilst") of an MP4 or QuickTime file, in the movie box, its tracks and their
// user data and meta boxes: every cover image above `picture_bytes` (all of them for 0), and the values of
// the other items from the one that would take their sum past `tag_bytes`. Nothing is cut out, as the
// boxes around them give their sizes and the sample tables count in file offsets: such a value box is
// shown under another name ("Data" for "data"), which the demuxer passes over unread with the rest of its
// item; an item of free form ("----") the same by the name of its first part. Nothing is changed in any
// other file, nor behind a box whose size does not fit in its parent.
MetadataKept mp4_items_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes);

// How far a demuxer is to read a file: what its open reads (the headers, and the last pages for the
// length), or on through the sound to the end, where each link of a chained Ogg file brings its own
// headers.
enum class MetadataReach { Open, WholeFile };

// The same for the comment packets of an Ogg file's Vorbis, Opus and FLAC streams (after the ID3v2 tags
// that the file may begin with): the comments from the one that would take the tag data past `tag_bytes`
// (the vendor string counting first), and every picture comment above `picture_bytes` of image (all of
// them for 0). They cannot be cut out, as the packet's pages also carry its neighbours; so each run of them
// is shown as one comment whose key is empty (its length, the comment count and the checksums of the pages
// holding them shown changed), which the demuxer skips, and the pages that lie wholly inside it are cut
// out. The pages at both ends of such a run stay, so what the demuxer still reads of it is at most two
// pages. A FLAC picture block above the limit (the demuxer reads none of them) keeps its first and last
// page only. For `MetadataReach::WholeFile` the same holds for every later link of a chained file, each
// link's tag data counted on its own. Nothing is changed in any other file, nor in one whose first link's
// pages cannot be followed within its size or run past 65,536 before its comments end; a later link whose
// pages cannot be followed, or that runs past that many header pages, and whatever follows it are left as
// they are.
MetadataKept ogg_comments_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes, MetadataReach reach);

// All of the above, for whichever of them the file is.
MetadataKept metadata_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes, MetadataReach reach);

// The extension of the path's last component (after the last "."), empty when it has none.
std::string path_extension(std::string_view path);

}  // namespace vz::media
