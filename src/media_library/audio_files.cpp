/*
 * Decides by extension which names are audio, turns raw path bytes into displayable text, and
 * walks folders to collect audio files. The walk calls itself for each subfolder and appends to
 * one list shared by all levels, so results gather in the caller's list even when a deeper level
 * fails. Names stay raw bytes while the walk opens and joins them; they become record text only
 * when appended.
 */
#include "media_library/audio_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/path_text.h"
namespace vz::media_library {

namespace {

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

}  // namespace

// Trailing slashes are dropped first, so "/a/b.MP3/" gives "MP3". A name ending in a dot gives
// true with an empty extension. On false `extension` is not written.
bool path_extension(std::string_view path, std::string_view& extension) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  extension = name.substr(dot + 1);
  return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_audio_extension(std::string_view path) {
  std::string_view ext;
  if (!path_extension(path, ext) || !is_valid_utf8(ext)) return false;
  for (std::string_view known : {"flac", "mp3", "wav", "aac", "m4a", "ogg", "mp4"})
    if (equal_ignoring_ascii_case(ext, known)) return true;
  return false;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
    // ill-formed.
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string display_text(std::string_view path) {
  if (is_valid_utf8(path)) return std::string(path);
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(path.data());
  const int32_t n = static_cast<int32_t>(path.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(path.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::optional<std::string> canonical_path(const std::string& path) {
  // c_str() would end at the NUL, and realpath() would then resolve a shorter, different path.
  if (has_nul(path)) {
    errno = ENOENT;
    return std::nullopt;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<bool> collect_audio_files(const std::string& folder, PathList& list) {
  if (has_nul(folder))
    return Result<bool>::error("Не удалось прочитать папку " + display_text(folder) + ": " + kNulInPathText);
  // Stays open while subfolders are walked, so each level of depth holds one descriptor until it
  // returns.
  DirCloser d{::opendir(folder.c_str())};
  if (d.dir == nullptr)
    return Result<bool>::error("Не удалось прочитать папку " + display_text(folder) + ": " + os_error_text(errno));
  for (;;) {
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d.dir);
    if (e == nullptr) {
      if (errno != 0) return Result<bool>::error("Не удалось прочитать элемент папки: " + os_error_text(errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d.dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result<bool>::error("Не удалось прочитать элемент папки: " + os_error_text(errno));
      // DT_FIFO stands for every remaining kind here: neither branch below takes it, so such
      // entries are passed over.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type == DT_LNK) continue;
    const std::string path = join(folder, name);
    if (type == DT_DIR) {
      Result<bool> inner = collect_audio_files(path, list);
      if (!inner.ok()) return inner;
    } else if (type == DT_REG && is_audio_extension(name)) {
      list.push_back(path_to_text(path));
    }
  }
  return true;
}

}  // namespace vz::media_library
