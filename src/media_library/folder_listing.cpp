/*
 * Builds what a folder picker shows and the sorted list a folder scan returns. Without a path the
 * picker gets starting points: the root, the home folder and mounted volumes. With one, the path
 * is made canonical, read one level deep, filtered and sorted. The two uses treat trouble
 * differently: a listing counts unreadable entries and goes on, while a scan gives up at the first
 * error of the recursive walk.
 */
#include "media_library/folder_listing.h"
#include "platform/core/path_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "records/text_helpers.h"
#include "media_library/audio_files.h"
#include "platform/env/settings.h"

namespace vz::media_library {

namespace {

// The user database is asked only when the environment gives no value; an empty folder there
// counts as none.
std::optional<std::string> home_folder() {
  if (auto home = env_value("HOME")) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::string(pw->pw_dir);
  return std::nullopt;
}

std::string read_mount_info() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream s;
  // If the file cannot be opened nothing is inserted and the text is empty, so drive_list() offers
  // no mounted volumes.
  s << in.rdbuf();
  return s.str();
}

// Mount points are written with octal escapes for blanks, tabs, line feeds and backslashes.
std::string unescape_mount_point(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits
      // after it is kept as it is.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool is_volume_mount(std::string_view mount_point) {
  for (std::string_view root : {"/media", "/run/media", "/mnt"}) {
    if (mount_point == root) return true;
    // The slash after the root is required, so "/mnt/usb" counts and "/mnt2" does not.
    if (mount_point.size() > root.size() && mount_point.substr(0, root.size()) == root &&
        mount_point[root.size()] == '/')
      return true;
  }
  return false;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// "/music/rock" gives "/music", "/music" gives "/", and the root has no parent.
std::optional<std::string> parent_of(const std::string& canonical) {
  if (canonical == "/") return std::nullopt;
  const size_t slash = canonical.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : canonical.substr(0, slash);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

}  // namespace

// Wider than is_audio_extension(): aif, aiff and opus files appear in a listing, but
// scan_audio_folder() does not collect them.
bool is_listing_extension(std::string_view path) {
  std::string_view ext;
  if (!path_extension(path, ext) || !is_valid_utf8(ext)) return false;
  for (std::string_view known : {"mp3", "wav", "ogg", "aac", "m4a", "mp4", "aif", "flac", "aiff", "opus"})
    if (equal_ignoring_ascii_case(ext, known)) return true;
  return false;
}

// Roots keep the order in which they are gathered: "/", home, then volumes as the mount table
// lists them. The first of equal paths stays, so a home of "/" or a volume mounted twice gives one
// entry.
DirectoryListing drive_list(const std::optional<std::string>& home, std::string_view mount_info) {
  DirectoryListing listing;
  std::vector<std::string> roots{"/"};
  if (home && !home->empty()) roots.push_back(*home);
  while (!mount_info.empty()) {
    const size_t nl = mount_info.find('\n');
    std::string_view line = mount_info.substr(0, nl);
    mount_info = nl == std::string_view::npos ? std::string_view{} : mount_info.substr(nl + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    size_t pos = 0;
    std::string_view field;
    // The fifth field is the mount point: "36 35 8:1 / /mnt/usb rw" ends the loop with "/mnt/usb".
    // At the end of a shorter line pos passes line.size(), which stops the loop early.
    for (int i = 0; i < 5 && pos <= line.size(); ++i) {
      const size_t end = std::min(line.find(' ', pos), line.size());
      field = line.substr(pos, end - pos);
      pos = end + 1;
    }
    const std::string point = unescape_mount_point(field);
    if (is_volume_mount(point)) roots.push_back(point);
  }
  for (const std::string& root : roots) {
    const std::string text = path_to_text(root);
    const bool seen = std::any_of(listing.entries.begin(), listing.entries.end(),
                                  [&](const DirectoryEntry& e) { return e.path == text; });
    if (!seen) listing.entries.push_back(DirectoryEntry{display_text(root), text, true});
  }
  return listing;
}

// A missing or blank path asks for the starting points; any other must be absolute, since a
// relative one would be resolved against the process's working folder.
Result<DirectoryListing> list_audio_folder_blocking(const std::optional<std::string>& path) {
  const std::string_view trimmed = path ? trim_white_space(*path) : std::string_view{};
  if (trimmed.empty()) {
    DirectoryListing roots = drive_list(home_folder(), read_mount_info());
    if (roots.entries.empty()) return Result<DirectoryListing>::error("Windows не вернула список дисков");
    return roots;
  }
  if (trimmed.front() != '/')
    return Result<DirectoryListing>::error("Введите полный путь к папке, например D:\\Музыка");
  const std::optional<std::string> resolved = canonical_path(text_to_path(trimmed));
  if (!resolved)
    return Result<DirectoryListing>::error("Папка недоступна: проверьте путь, подключение диска и права доступа");
  const std::string& canonical = *resolved;
  DirCloser d{::opendir(canonical.c_str())};
  if (d.dir == nullptr)
    return Result<DirectoryListing>::error("Не удалось открыть папку: нет доступа или диск отключён");

  DirectoryListing listing;
  uint64_t taken = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.dir);
    if (e == nullptr) {
      // An enumeration that breaks off counts the unreadable rest as one skipped entry.
      if (errno != 0) ++listing.skipped;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Checked before an entry is examined, so the limit bounds the work done and not the rows
    // shown: files filtered out below count too. A folder with exactly kListingEntryLimit entries
    // is not marked truncated, as the mark needs one more.
    if (taken == kListingEntryLimit) {
      listing.truncated = true;
      break;
    }
    ++taken;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d.dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++listing.skipped;
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    const std::string full = join(canonical, name);
    bool directory = type == DT_DIR;
    if (type == DT_LNK) {
      struct stat target {};
      // Flags of 0 follow the link, unlike the call above. A link to a folder is listed as a
      // folder; one whose target is anything else or cannot be examined goes on to the extension
      // check under its own name.
      directory = ::fstatat(::dirfd(d.dir), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    } else if (type != DT_DIR && type != DT_REG) {
      continue;  // FIFOs, sockets and devices are not audio files
    }
    // Folders are listed whatever their name; only the rest need a known extension.
    if (!directory && !is_listing_extension(name)) continue;
    listing.entries.push_back(DirectoryEntry{display_text(name), path_to_text(full), directory});
  }
  std::stable_sort(listing.entries.begin(), listing.entries.end(), compare_directory_entries);
  // The canonical path is returned, so after following a link the parent is that of the real
  // folder, not of the path typed in.
  listing.path = path_to_text(canonical);
  if (auto parent = parent_of(canonical)) listing.parent = path_to_text(*parent);
  return listing;
}

Result<PathList> scan_audio_folder(const std::string& text) {
  const std::string path = text_to_path(text);
  // is_folder() follows links, so the chosen folder may itself be a link although the walk skips
  // links inside it.
  if (!is_folder(path)) return Result<PathList>::error("Выбранная музыкальная папка больше недоступна");
  PathList list;
  Result<bool> walked = collect_audio_files(path, list);
  // Files collected before the error are dropped with the local list; the caller gets either the
  // complete walk or its error.
  if (!walked.ok()) return Result<PathList>::error(walked.error_text());
  // Paths that compare_text_ci ranks equal keep the order of the walk.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return compare_text_ci(a, b); });
  return list;
}

}  // namespace vz::media_library
