#include "media/media_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <mutex>

#include "media/file_facts.h"
#include "platform/paths/paths.h"

namespace vz::media {
namespace fs = std::filesystem;

namespace {

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

fs::path sibling(const fs::path& file, const char* extension) {
  fs::path s = file;
  s.replace_extension(extension);
  return s;
}

std::string error_of(const std::error_code& ec) { return os_error_text(ec.value()); }

Result<void> write_file(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    p += n;
    left -= size_t(n);
  }
  // On disk before the rename makes it the index.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<fs::path> media_index_path() {
  auto dir = paths::app_data_dir();
  if (!dir) return fail("Не удалось определить папку данных приложения: unknown path");
  return *dir / kMediaIndexFileName;
}

std::string media_index_key(const std::string& path) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(path);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

MediaAnalysisIndex read_media_index(const fs::path& file) {
  MediaAnalysisIndex empty;
  empty.version = kMediaIndexVersion;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return empty;
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMediaIndexByteLimit;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;  // an error, or the file shrank while read
      else
        got += size_t(n);
    }
  }
  ::close(fd);
  if (!ok) return empty;
  try {
    MediaAnalysisIndex index = read_media_analysis_index(bytes);
    if (index.version != kMediaIndexVersion) return empty;
    return index;
  } catch (const std::exception&) {
    return empty;
  }
}

std::optional<AudioAnalysis> media_index_lookup_entry(const MediaAnalysisIndex& index, const std::string& path) {
  const auto stamp = file_size_and_mtime(path);
  if (!stamp) return std::nullopt;
  const auto it = index.entries.find(media_index_key(path));
  if (it == index.entries.end()) return std::nullopt;
  const CachedAnalysis& entry = it->second;
  if (entry.analysis.analysisVersion != kCurrentAnalysisVersion) return std::nullopt;
  if (entry.file_size != stamp->first || entry.modified_ms != stamp->second) return std::nullopt;
  return entry.analysis;
}

std::vector<AudioAnalysis> lookup_media_index(const MediaAnalysisIndex& index, const std::vector<std::string>& paths) {
  std::vector<AudioAnalysis> out;
  for (const auto& p : paths)
    if (auto a = media_index_lookup_entry(index, p)) out.push_back(std::move(*a));
  return out;
}

Result<void> write_media_index(const fs::path& file, const std::vector<AudioAnalysis>& analyses) {
  if (analyses.empty()) return {};
  std::lock_guard lock(store_mutex());
  MediaAnalysisIndex index = read_media_index(file);
  index.version = kMediaIndexVersion;
  for (const auto& a : analyses) {
    if (a.analysisVersion != kCurrentAnalysisVersion) continue;
    const auto stamp = file_size_and_mtime(a.path);
    if (!stamp) continue;
    index.entries[media_index_key(a.path)] = CachedAnalysis{stamp->first, stamp->second, a};
  }
  while (index.entries.size() > kMediaIndexEntryLimit) index.entries.erase(index.entries.begin());

  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("Не удалось создать папку индекса медиатеки: " + error_of(ec));
  }
  std::string bytes;
  try {
    bytes = serialize_media_analysis_index(index);
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось сериализовать индекс медиатеки: ") + e.what());
  }
  if (bytes.size() > kMediaIndexByteLimit) return fail("Индекс медиатеки превысил безопасный размер");
  const fs::path temporary = sibling(file, "json.tmp");
  const fs::path backup = sibling(file, "json.bak");
  if (auto written = write_file(temporary, bytes); !written)
    return fail("Не удалось записать временный индекс медиатеки: " + written.error_text());
  const bool had_index = fs::exists(fs::symlink_status(file, ec));
  // The backup is a second name of the current index, so that the index name always holds a complete
  // file: the rename below replaces it in one step, and a process killed at any point leaves the previous
  // index readable. Where hard links are not available the index is moved aside instead.
  bool moved_aside = false;
  if (had_index) {
    fs::remove(backup, ec);
    if (::link(file.c_str(), backup.c_str()) != 0) {
      fs::rename(file, backup, ec);
      if (ec) return fail("Не удалось подготовить замену индекса медиатеки: " + error_of(ec));
      moved_aside = true;
    }
  }
  fs::rename(temporary, file, ec);
  if (ec) {
    const std::string cause = error_of(ec);
    std::error_code ignored;
    if (moved_aside && fs::exists(backup, ignored))
      fs::rename(backup, file, ignored);
    else if (!moved_aside)
      fs::remove(backup, ignored);
    return fail("Не удалось завершить обновление индекса медиатеки: " + cause);
  }
  fs::remove(backup, ec);
  return {};
}

}  // namespace vz::media
