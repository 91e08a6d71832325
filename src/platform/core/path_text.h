// File names on Linux are bytes; the records (JSON, the page, projects, playlists, the analysis index)
// hold text. One conversion pair carries every name there and back, so that a name in another encoding
// (an old collection named in Windows-1251, say) still reaches its file:
//   - the bytes of a name that are not well-formed UTF-8 travel one by one as the code points
//     U+EF80..U+EFFF (byte 0x80 + n as U+EF80 + n: a Private Use range, kept as it is by JSON and by
//     JavaScript strings);
//   - so do the bytes of a name's own characters from that range, so that each name has exactly one text
//     form and text_to_path(path_to_text(b)) == b for all bytes b.
// Shown to the presenter, the carried bytes read as U+FFFD (path_display_text).
#pragma once

#include <string>
#include <string_view>

namespace vz {

// The record text of a file name or path.
std::string path_to_text(std::string_view bytes);
// The file name or path that a record text stands for; bytes that are not UTF-8 pass unchanged.
std::string text_to_path(std::string_view text);
// The text as shown: each carried byte (and each ill-formed byte) as U+FFFD.
std::string path_display_text(std::string_view text);

}  // namespace vz
