#include "media/media_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>

#include "media/file_facts.h"
#include "platform/paths/paths.h"
#include "records/strict_json.h"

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

// What tells one state of the index file from another: a store replaces the file (a new inode), and
// anything else that writes it changes its size or its last-write time.
struct IndexFileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const IndexFileState&) const = default;
};

IndexFileState state_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Nothing when the file cannot be examined (it does not exist yet).
std::optional<IndexFileState> current_state(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return state_of(st);
}

// One entry as the file holds it: the stamp the lookups compare, and the entry's JSON object, which a
// store writes back as it is and a lookup that matches reads.
struct StoredEntry {
  uint64_t file_size = 0;
  uint64_t modified_ms = 0;
  uint32_t analysis_version = 0;
  std::string text;
};
using Entries = std::unordered_map<std::string, std::shared_ptr<const StoredEntry>>;

std::shared_ptr<const StoredEntry> stored_entry(const CachedAnalysis& entry) {
  auto out = std::make_shared<StoredEntry>();
  out->file_size = entry.file_size;
  out->modified_ms = entry.modified_ms;
  out->analysis_version = entry.analysis.analysisVersion;
  serialize_cached_analysis(out->text, entry);
  return out;
}

// The entries of the file and the state it had when they were read (nothing: no file).
struct LoadedIndex {
  std::optional<IndexFileState> state;
  std::shared_ptr<const Entries> entries;
};

// The bytes of the whole file (nothing when it cannot be opened or read, is not a regular file or is
// over the limit), and in `state` the state of the very file that was opened, when it could be examined.
std::optional<std::string> index_file_bytes(const fs::path& file, std::optional<IndexFileState>* state) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && state) *state = state_of(st);
  ok = ok && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMediaIndexByteLimit;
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
  if (!ok) return std::nullopt;
  return bytes;
}

// The index the bytes hold; nothing when they are not one of the current version.
std::optional<MediaAnalysisIndex> parse_index(const std::string& bytes) {
  try {
    MediaAnalysisIndex index = read_media_analysis_index(bytes);
    if (index.version != kMediaIndexVersion) return std::nullopt;
    return index;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The whole file read as read_media_index does, with the state of the very file that was read.
LoadedIndex load_index(const fs::path& file) {
  LoadedIndex out;
  auto entries = std::make_shared<Entries>();
  out.entries = entries;
  std::optional<MediaAnalysisIndex> index;
  if (auto bytes = index_file_bytes(file, &out.state)) index = parse_index(*bytes);
  if (!index) return out;
  entries->reserve(index->entries.size());
  for (auto& [key, entry] : index->entries) entries->emplace(key, stored_entry(entry));
  return out;
}

// The process's copy of one index file (the studio has one; a second path simply replaces it).
struct IndexMemory {
  std::mutex mutex;
  fs::path file;
  LoadedIndex loaded;
};

IndexMemory& index_memory() {
  static IndexMemory m;
  return m;
}

// The entries of `file` as it is now: the copy in memory while the file is the one it was read from,
// else read again.
std::shared_ptr<const Entries> entries_of(const fs::path& file) {
  IndexMemory& m = index_memory();
  std::lock_guard lock(m.mutex);
  if (m.loaded.entries && m.file == file && m.loaded.state == current_state(file)) return m.loaded.entries;
  m.file = file;
  m.loaded = load_index(file);
  return m.loaded.entries;
}

void remember(const fs::path& file, std::shared_ptr<const Entries> entries) {
  IndexMemory& m = index_memory();
  std::lock_guard lock(m.mutex);
  m.file = file;
  m.loaded.state = current_state(file);
  m.loaded.entries = m.loaded.state ? std::move(entries) : nullptr;
}

std::optional<AudioAnalysis> lookup_stored(const Entries& entries, const std::string& path) {
  const auto stamp = file_size_and_mtime(path);
  if (!stamp) return std::nullopt;
  const auto it = entries.find(media_index_key(path));
  if (it == entries.end()) return std::nullopt;
  const StoredEntry& entry = *it->second;
  if (entry.analysis_version != kCurrentAnalysisVersion) return std::nullopt;
  if (entry.file_size != stamp->first || entry.modified_ms != stamp->second) return std::nullopt;
  try {
    return strict::read_document<CachedAnalysis>(entry.text).analysis;
  } catch (const std::exception&) {
    return std::nullopt;  // never: the text was written from a record
  }
}

// Removes entries above the limit, chosen at random among all of them.
void drop_surplus(Entries& entries) {
  if (entries.size() <= kMediaIndexEntryLimit) return;
  static std::mutex rng_mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  std::vector<std::string> victims;
  {
    std::lock_guard lock(rng_mutex);
    std::vector<Entries::const_iterator> chosen;
    std::vector<Entries::const_iterator> all;
    all.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) all.push_back(it);
    std::sample(all.begin(), all.end(), std::back_inserter(chosen), entries.size() - kMediaIndexEntryLimit, rng);
    for (const auto& it : chosen) victims.push_back(it->first);
  }
  for (const auto& key : victims) entries.erase(key);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(size_t(n));
  }
  return 0;
}

// What a store writes at a time. Each piece is handed to the disk as soon as it is written, so the
// disk works while the rest of the text is made and the flush at the end waits for the last piece only.
constexpr size_t kWritePiece = size_t(4) << 20;

enum class Written { Done, TooBig, Failed, Unserializable };

// Writes the index text of `entries` ({"version":V,"entries":{KEY:ENTRY,…}}, compact) to the temporary
// file and flushes it; `error` holds the system's error number of a failure, `cause` what the text could
// not be made of. A file that was not finished is removed.
Written write_index_file(const fs::path& path, const Entries& entries, int& error, std::string& cause) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return Written::Failed;
  }
  JsonWriter w;
  w.out().reserve(kWritePiece + (size_t(1) << 16));
  uint64_t offset = 0;
  auto flush_piece = [&]() -> Written {
    const std::string& piece = w.out();
    if (offset + piece.size() > kMediaIndexByteLimit) return Written::TooBig;
    if ((error = write_all(fd, piece)) != 0) return Written::Failed;
    (void)::sync_file_range(fd, off64_t(offset), off64_t(piece.size()), SYNC_FILE_RANGE_WRITE);
    offset += piece.size();
    w.out().clear();
    return Written::Done;
  };
  Written outcome = Written::Done;
  try {
    w.begin_object();
    w.key("version");
    w.value(kMediaIndexVersion);
    w.key("entries");
    w.begin_object();
    for (const auto& [key, entry] : entries) {
      w.key(key);
      w.raw(entry->text);
      if (w.out().size() >= kWritePiece && (outcome = flush_piece()) != Written::Done) break;
    }
    if (outcome == Written::Done) {
      w.end_object();
      w.end_object();
      outcome = flush_piece();
    }
  } catch (const std::exception& e) {
    cause = e.what();
    outcome = Written::Unserializable;
  }
  // On disk before the rename makes it the index.
  if (outcome == Written::Done && ::fsync(fd) != 0) {
    error = errno;
    outcome = Written::Failed;
  }
  if (::close(fd) != 0 && outcome == Written::Done) {
    error = errno;
    outcome = Written::Failed;
  }
  if (outcome != Written::Done) ::unlink(path.c_str());
  return outcome;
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
  std::optional<MediaAnalysisIndex> index;
  if (auto bytes = index_file_bytes(file, nullptr)) index = parse_index(*bytes);
  if (index) return std::move(*index);
  MediaAnalysisIndex empty;
  empty.version = kMediaIndexVersion;
  return empty;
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

std::vector<AudioAnalysis> lookup_media_index_file(const fs::path& file, const std::vector<std::string>& paths) {
  const std::shared_ptr<const Entries> entries = entries_of(file);
  std::vector<AudioAnalysis> out;
  for (const auto& p : paths)
    if (auto a = lookup_stored(*entries, p)) out.push_back(std::move(*a));
  return out;
}

Result<void> write_media_index(const fs::path& file, const std::vector<AudioAnalysis>& analyses) {
  if (analyses.empty()) return {};
  std::lock_guard lock(store_mutex());
  // Lookups go on reading the entries in memory while the new file is written; they see the new
  // entries once it has replaced the old one.
  auto next = std::make_shared<Entries>(*entries_of(file));
  try {
    for (const auto& a : analyses) {
      if (a.analysisVersion != kCurrentAnalysisVersion) continue;
      const auto stamp = file_size_and_mtime(a.path);
      if (!stamp) continue;
      (*next)[media_index_key(a.path)] = stored_entry(CachedAnalysis{stamp->first, stamp->second, a});
    }
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось сериализовать индекс медиатеки: ") + e.what());
  }
  drop_surplus(*next);

  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("Не удалось создать папку индекса медиатеки: " + error_of(ec));
  }
  const fs::path temporary = sibling(file, "json.tmp");
  const fs::path backup = sibling(file, "json.bak");
  int error = 0;
  std::string cause;
  switch (write_index_file(temporary, *next, error, cause)) {
    case Written::Done:
      break;
    case Written::TooBig:
      return fail("Индекс медиатеки превысил безопасный размер");
    case Written::Failed:
      return fail("Не удалось записать временный индекс медиатеки: " + os_error_text(error));
    case Written::Unserializable:
      return fail("Не удалось сериализовать индекс медиатеки: " + cause);
  }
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
  remember(file, std::move(next));
  return {};
}

void remove_left_index_temporary(const fs::path& file) {
  std::lock_guard lock(store_mutex());
  std::error_code ec;
  const fs::path temporary = sibling(file, "json.tmp");
  if (fs::is_regular_file(fs::symlink_status(temporary, ec))) fs::remove(temporary, ec);
}

}  // namespace vz::media
