/*
 * Turns an M3U list or a set of dropped paths into a PathList. For a list, the size is checked
 * first, the bytes are read and validated as UTF-8, and then each line is joined to the list's
 * folder and looked up on disk through one CanonicalFiles object, whose folder cache lasts for
 * that call. Dropped paths are gathered first, then sorted, then thinned of neighbouring repeats.
 * Paths arrive as record text, so text_to_path runs before a file system call.
 */
#include "media_library/m3u_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "records/text_helpers.h"
#include "media_library/audio_files.h"
#include "media_library/file_read.h"
#include "platform/core/path_text.h"

namespace vz::media_library {

namespace {

// Follows links, so a link to a regular file passes and a dangling one does not. The has_nul test
// comes first because c_str() would end at an embedded NUL and stat would look at a different,
// shorter path.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string_view strip_leading_marks(std::string_view line) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (line.substr(0, kMark.size()) == kMark) line.remove_prefix(kMark.size());
  return line;
}

// The canonical form of the existing audio file `joined`, or none when it is not one. The folders are
// resolved once each (a list names thousands of files in a few folders); only a file that is itself a
// link is resolved whole.
class CanonicalFiles {
 public:
  std::optional<std::string> of(const std::string& joined) {
    if (has_nul(joined) || !is_audio_extension(joined)) return std::nullopt;
    struct stat st {};
    // lstat looks at the link itself, which is what lets links and plain files take different
    // routes below.
    if (::lstat(joined.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      if (!is_regular_file(joined)) return std::nullopt;
      return canonical_path(joined).value_or(joined);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    const std::filesystem::path file(joined);
    // A failed resolution is remembered too, as an empty optional, so canonical_path runs once per
    // folder text.
    auto [it, fresh] = folders_.try_emplace(file.parent_path().string());
    if (fresh) it->second = canonical_path(it->first.empty() ? "." : it->first);
    // The folder could not be resolved, so the whole path is tried, and the joined path stands if
    // that fails as well.
    if (!it->second) return canonical_path(joined).value_or(joined);
    const std::string& folder = *it->second;
    // The root folder already ends in a slash; adding another would give "//a.mp3".
    return (folder.ends_with('/') ? folder : folder + "/") + file.filename().string();
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> folders_;
};

}  // namespace

Result<PathList> read_m3u(const std::string& text_path) {
  const std::string path = text_to_path(text_path);
  struct stat st {};
  if (has_nul(path)) return Result<PathList>::error(std::string("Не удалось открыть M3U: ") + kNulInPathText);
  if (::stat(path.c_str(), &st) != 0) return Result<PathList>::error("Не удалось открыть M3U: " + os_error_text(errno));
  if (static_cast<uint64_t>(st.st_size) > kM3uSizeLimit) return Result<PathList>::error("Файл M3U слишком большой");
  FileRead file = read_file_capped(path, kM3uSizeLimit);
  if (file.failure != FileRead::Failure::None)
    return Result<PathList>::error("Не удалось прочитать M3U: " + file.error);
  // The file may have grown between the size check and the read.
  if (file.bytes.size() > kM3uSizeLimit) return Result<PathList>::error("Файл M3U слишком большой");
  if (!is_valid_utf8(file.bytes))
    return Result<PathList>::error("Не удалось прочитать M3U: stream did not contain valid UTF-8");

  std::filesystem::path base = std::filesystem::path(path).parent_path();
  // A bare name such as "list.m3u" has no parent, so its lines are taken relative to the working
  // directory.
  if (base.empty()) base = ".";

  PathList out;
  CanonicalFiles canonical;
  std::string_view text = file.bytes;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline; emptying the text then ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = strip_leading_marks(trim_white_space(line));
    if (line.empty() || line.front() == '#' || line.find("://") != std::string_view::npos) continue;
    // Joining to an absolute name drops the base: with base "/music", "a/b.mp3" gives
    // "/music/a/b.mp3", while "/x/b.mp3" stays as it is.
    const std::string joined = (base / std::filesystem::path(text_to_path(line))).string();
    if (auto found = canonical.of(joined)) out.push_back(path_to_text(*found));
  }
  return out;
}

Result<PathList> expand_dropped_paths(const std::vector<std::string>& paths) {
  PathList list;
  for (const std::string& p : paths) {
    const std::string native = text_to_path(p);
    struct stat st {};
    // lstat keeps a link to a folder out of this branch, and is_regular_file below refuses it too,
    // so it is ignored.
    if (!has_nul(native) && ::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Result<bool> walked = collect_audio_files(native, list);
      if (!walked.ok()) return Result<PathList>::error(walked.error_text());
    } else if (is_regular_file(native) && is_audio_extension(p)) {
      list.push_back(p);
    }
  }
  // Repeats must be neighbours for the loop below to drop them. The stable sort keeps equal names
  // in the order given, so of "A.mp3" and "a.mp3" the one dropped first survives.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return compare_text_ci(a, b); });
  PathList out;
  for (auto& p : list)
    if (out.empty() || !equal_ignoring_ascii_case(out.back(), p)) out.push_back(std::move(p));
  return out;
}

}  // namespace vz::media_library
