/*
 * Turns stat() results into plain values and error texts. The size and time query builds on the
 * stamp and folds its failures into an empty answer, so a caller that needs the reason has to ask
 * for the stamp itself.
 */
#include "media/file_facts.h"
#include "platform/core/path_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace vz::media {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<FileStamp> stat_file(const std::string& text) {
  const std::string path = text_to_path(text);
  // A name holding U+0000 would be cut there and name another file.
  if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  FileStamp s;
  s.size = uint64_t(st.st_size);
  s.modified_seconds = int64_t(st.st_mtim.tv_sec);
  s.modified_nanos = int64_t(st.st_mtim.tv_nsec);
  s.regular = S_ISREG(st.st_mode);
  s.directory = S_ISDIR(st.st_mode);
  return s;
}

// Example: 1 s and 500,000,000 ns give 1,000 + 500 = 1,500.
std::optional<uint64_t> modified_ms(const FileStamp& stamp) {
  if (stamp.modified_seconds < 0) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t seconds = uint64_t(stamp.modified_seconds);
  const uint64_t extra = uint64_t(stamp.modified_nanos) / 1000000;
  // Tested by division before multiplying, because the product itself could wrap around.
  if (seconds > (kMax - extra) / 1000) return kMax;
  return seconds * 1000 + extra;
}

std::optional<std::pair<uint64_t, uint64_t>> file_size_and_mtime(const std::string& path) {
  auto stamp = stat_file(path);
  if (!stamp.ok()) return std::nullopt;
  const auto& s = *stamp;
  // Folders and devices have a size and a time as well, but are not answered for.
  if (!s.regular) return std::nullopt;
  auto ms = modified_ms(s);
  if (!ms) return std::nullopt;
  return std::pair{s.size, *ms};
}

}  // namespace vz::media
