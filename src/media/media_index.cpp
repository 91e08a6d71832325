#include "media/media_index.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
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

// One entry as the file holds it: the stamp the lookups compare, and the entry's member of the file's
// "entries" object ("KEY":{…}), which a store writes back as it is and a lookup that matches reads.
struct StoredEntry {
  uint64_t file_size = 0;
  uint64_t modified_ms = 0;
  uint32_t analysis_version = 0;
  std::string member;
  size_t value_at = 0;  // where the entry's object begins in `member`
  std::string_view value() const { return std::string_view(member).substr(value_at); }
};
using Entries = std::unordered_map<std::string, StoredEntry>;

StoredEntry stored_entry(const std::string& key, const CachedAnalysis& entry) {
  StoredEntry out;
  out.file_size = entry.file_size;
  out.modified_ms = entry.modified_ms;
  out.analysis_version = entry.analysis.analysisVersion;
  JsonWriter w;
  w.key(key);
  out.value_at = w.out().size();
  out.member = w.take();
  serialize_cached_analysis(out.member, entry);
  return out;
}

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

// The process's copy of one index file (the studio has one; a second path simply replaces it). The
// entries are changed in place, only by a store (stores run one at a time) and only under the exclusive
// lock; a store then writes the file from them while lookups go on reading them under the shared lock.
// A file read again replaces the whole map, so a store that is writing keeps the one it holds.
struct IndexMemory {
  std::shared_mutex mutex;
  fs::path file;
  std::optional<IndexFileState> state;  // of the file the entries are; nothing: no file
  std::shared_ptr<Entries> entries;     // null: not read yet, or given up
};

IndexMemory& index_memory() {
  static IndexMemory m;
  return m;
}

bool current_in(const IndexMemory& m, const fs::path& file) {
  return m.entries && m.file == file && m.state == current_state(file);
}

// The whole file read as read_media_index does, into `m` (held exclusively), with the state of the very
// file that was read.
void load_into(IndexMemory& m, const fs::path& file) {
  auto entries = std::make_shared<Entries>();
  std::optional<IndexFileState> state;
  std::optional<MediaAnalysisIndex> index;
  if (auto bytes = index_file_bytes(file, &state)) index = parse_index(*bytes);
  if (index) {
    entries->reserve(index->entries.size());
    for (auto& [key, entry] : index->entries) entries->emplace(key, stored_entry(key, entry));
  }
  m.file = file;
  m.state = state;
  m.entries = std::move(entries);
}

std::optional<AudioAnalysis> lookup_stored(const Entries& entries, const std::string& path) {
  const auto stamp = file_size_and_mtime(path);
  if (!stamp) return std::nullopt;
  const auto it = entries.find(media_index_key(path));
  if (it == entries.end()) return std::nullopt;
  const StoredEntry& entry = it->second;
  if (entry.analysis_version != kCurrentAnalysisVersion) return std::nullopt;
  if (entry.file_size != stamp->first || entry.modified_ms != stamp->second) return std::nullopt;
  try {
    return strict::read_document<CachedAnalysis>(entry.value()).analysis;
  } catch (const std::exception&) {
    return std::nullopt;  // never: the text was written from a record
  }
}

// Removes entries above the limit, chosen at random among all of them; answers the removed ones.
std::vector<std::pair<std::string, StoredEntry>> drop_surplus(Entries& entries) {
  std::vector<std::pair<std::string, StoredEntry>> dropped;
  if (entries.size() <= kMediaIndexEntryLimit) return dropped;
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
  for (const auto& key : victims) {
    auto node = entries.extract(key);
    dropped.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  return dropped;
}

// Writes the pieces whole, however many of them the system takes at a time; 0 or the error number.
int write_all(int fd, std::vector<iovec>& pieces) {
  size_t i = 0;
  while (i < pieces.size()) {
    const ssize_t n = ::writev(fd, pieces.data() + i, int(std::min(pieces.size() - i, size_t(IOV_MAX))));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    size_t left = size_t(n);
    while (i < pieces.size() && left >= pieces[i].iov_len) left -= pieces[i++].iov_len;
    if (left > 0) {
      pieces[i].iov_base = static_cast<char*>(pieces[i].iov_base) + left;
      pieces[i].iov_len -= left;
    }
  }
  return 0;
}

// What a store hands to the disk at a time. Each piece is started on its way to the disk as soon as it
// is written, so the disk works while the rest is written and the flush at the end waits for the last
// piece only.
constexpr size_t kWritePiece = size_t(4) << 20;

enum class Written { Done, TooBig, Failed };

constexpr std::string_view kIndexHead = "{\"version\":5,\"entries\":{";
constexpr std::string_view kIndexTail = "}}";

// Writes the index text of `entries` ({"version":5,"entries":{KEY:ENTRY,…}}, compact) to the temporary
// file and flushes it, straight from the entries' texts; `error` holds the system's error number of a
// failure. Nothing is written when the text would be over the limit; a file that was not finished is
// removed.
Written write_index_file(const fs::path& path, const Entries& entries, int& error) {
  static_assert(kMediaIndexVersion == 5);
  uint64_t total = kIndexHead.size() + kIndexTail.size() + (entries.empty() ? 0 : entries.size() - 1);
  for (const auto& [key, entry] : entries) total += entry.member.size();
  if (total > kMediaIndexByteLimit) return Written::TooBig;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return Written::Failed;
  }
  static constexpr char kComma = ',';
  std::vector<iovec> pieces;
  pieces.reserve(4096);
  size_t batched = 0;
  uint64_t offset = 0;
  auto add = [&](const void* data, size_t size) {
    pieces.push_back({const_cast<void*>(data), size});
    batched += size;
  };
  auto flush = [&] {
    if ((error = write_all(fd, pieces)) != 0) return false;
    (void)::sync_file_range(fd, off64_t(offset), off64_t(batched), SYNC_FILE_RANGE_WRITE);
    offset += batched;
    batched = 0;
    pieces.clear();
    return true;
  };
  bool ok = true;
  add(kIndexHead.data(), kIndexHead.size());
  bool first = true;
  for (const auto& [key, entry] : entries) {
    if (!first) add(&kComma, 1);
    first = false;
    add(entry.member.data(), entry.member.size());
    if (batched >= kWritePiece && !(ok = flush())) break;
  }
  if (ok) {
    add(kIndexTail.data(), kIndexTail.size());
    ok = flush();
  }
  // On disk before the rename makes it the index.
  if (ok && ::fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok ? Written::Done : Written::Failed;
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
  IndexMemory& m = index_memory();
  auto answer = [&] {
    std::vector<AudioAnalysis> out;
    for (const auto& p : paths)
      if (auto a = lookup_stored(*m.entries, p)) out.push_back(std::move(*a));
    return out;
  };
  {
    std::shared_lock lock(m.mutex);
    if (current_in(m, file)) return answer();
  }
  std::unique_lock lock(m.mutex);
  if (!current_in(m, file)) load_into(m, file);
  return answer();
}

Result<void> write_media_index(const fs::path& file, const std::vector<AudioAnalysis>& analyses) {
  if (analyses.empty()) return {};
  std::lock_guard store(store_mutex());
  std::vector<std::pair<std::string, StoredEntry>> fresh;
  try {
    for (const auto& a : analyses) {
      if (a.analysisVersion != kCurrentAnalysisVersion) continue;
      const auto stamp = file_size_and_mtime(a.path);
      if (!stamp) continue;
      std::string key = media_index_key(a.path);
      StoredEntry entry = stored_entry(key, CachedAnalysis{stamp->first, stamp->second, a});
      fresh.emplace_back(std::move(key), std::move(entry));
    }
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось сериализовать индекс медиатеки: ") + e.what());
  }

  // The new entries go into the entries in memory, which lookups see at once; what they replaced and
  // what the limit dropped is kept, so that a store that fails leaves them as the file still has them.
  // Only stores change the entries, one at a time, so the file is written from them below while the
  // lookups go on reading them.
  IndexMemory& m = index_memory();
  std::shared_ptr<Entries> entries;
  std::vector<std::pair<std::string, std::optional<StoredEntry>>> replaced;
  std::vector<std::pair<std::string, StoredEntry>> dropped;
  {
    std::unique_lock lock(m.mutex);
    if (!current_in(m, file)) load_into(m, file);
    entries = m.entries;
    for (auto& [key, entry] : fresh) {
      auto [it, inserted] = entries->try_emplace(key);
      if (inserted)
        replaced.emplace_back(key, std::nullopt);
      else
        replaced.emplace_back(key, std::move(it->second));
      it->second = std::move(entry);
    }
    dropped = drop_surplus(*entries);
  }
  auto undo = [&] {
    std::unique_lock lock(m.mutex);
    for (auto& [key, entry] : dropped) entries->insert_or_assign(std::move(key), std::move(entry));
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      if (it->second)
        entries->insert_or_assign(it->first, std::move(*it->second));
      else
        entries->erase(it->first);
    }
  };

  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
      undo();
      return fail("Не удалось создать папку индекса медиатеки: " + error_of(ec));
    }
  }
  const fs::path temporary = sibling(file, "json.tmp");
  const fs::path backup = sibling(file, "json.bak");
  int error = 0;
  switch (write_index_file(temporary, *entries, error)) {
    case Written::Done:
      break;
    case Written::TooBig:
      undo();
      return fail("Индекс медиатеки превысил безопасный размер");
    case Written::Failed:
      undo();
      return fail("Не удалось записать временный индекс медиатеки: " + os_error_text(error));
  }
  {
    // The index file changes its state from the backup's link on; lookups wait until the new state is
    // the one in memory instead of taking the change for another writer's and reading the file again.
    std::unique_lock lock(m.mutex);
    const bool had_index = fs::exists(fs::symlink_status(file, ec));
    // The backup is a second name of the current index, so that the index name always holds a complete
    // file: the rename below replaces it in one step, and a process killed at any point leaves the
    // previous index readable. Where hard links are not available the index is moved aside instead.
    bool moved_aside = false;
    if (had_index) {
      fs::remove(backup, ec);
      if (::link(file.c_str(), backup.c_str()) != 0) {
        fs::rename(file, backup, ec);
        if (ec) {
          lock.unlock();
          undo();
          return fail("Не удалось подготовить замену индекса медиатеки: " + error_of(ec));
        }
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
      // What the index file is now is not known for sure: the next lookup reads it.
      m.entries = nullptr;
      return fail("Не удалось завершить обновление индекса медиатеки: " + cause);
    }
    m.file = file;
    m.state = current_state(file);
    m.entries = m.state ? entries : nullptr;
  }
  // The previous index's blocks are freed when its last name goes and its last descriptor closes; the
  // name goes here, and the close, which frees tens of megabytes, on a thread of its own, so the store
  // does not wait for it.
  const int previous = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  fs::remove(backup, ec);
  if (previous >= 0) std::thread([previous] { ::close(previous); }).detach();
  return {};
}

void remove_left_index_temporary(const fs::path& file) {
  std::lock_guard lock(store_mutex());
  std::error_code ec;
  const fs::path temporary = sibling(file, "json.tmp");
  if (fs::is_regular_file(fs::symlink_status(temporary, ec))) fs::remove(temporary, ec);
}

}  // namespace vz::media
