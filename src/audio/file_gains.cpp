/*
 * Keeps a gain per file under a normalized path and hands it out when a file is opened. A batch is
 * checked in full before the table is touched, then applied under the exclusive lock. Lookups copy
 * their entry under the shared lock and query the file system after releasing it, so a slow disk
 * does not hold up writers.
 */
#include "audio/file_gains.h"

#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/core/path_text.h"

namespace vz {

namespace {

// A size or time that is absent is not checked at lookup; with both absent the gain applies
// without touching the file.
struct FileGainEntry {
  std::optional<uint64_t> file_size;
  std::optional<uint64_t> modified_ms;
  std::string path;
  float gain = 1.0f;
};

struct FileGainTable {
  std::shared_mutex lock;
  std::unordered_map<std::string, FileGainEntry> entries;
};

FileGainTable& table() {
  static FileGainTable t;
  return t;
}

bool gain_is_neutral(float g) { return std::fabs(g - 1.0f) < 1.1920929e-7f; }

}  // namespace

// "C:\Music\A.MP3" becomes "c:/music/a.mp3", so spellings that differ in case or slashes share one
// entry. The root locale keeps the result independent of the system's language.
std::string normalize_gain_key(const std::string& path) {
  std::string slashed = path;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(slashed);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Result<void> set_file_gains(const std::vector<FileGainUpdate>& values) {
  static const std::string invalid = "Некорректные поправки громкости файлов";
  if (values.size() > kMaxFileGainBatch) return fail(invalid);
  for (const auto& v : values) {
    if (v.path.empty() || v.path.size() > kMaxFileGainPathBytes) return fail(invalid);
    // The finite test is needed for NaN, which would pass both range comparisons.
    if (!std::isfinite(v.gain) || v.gain < 0.0f || v.gain > 4.0f) return fail(invalid);
  }
  std::vector<std::string> keys;
  keys.reserve(values.size());
  for (const auto& v : values) keys.push_back(normalize_gain_key(v.path));

  FileGainTable& t = table();
  std::unique_lock guard(t.lock);
  // Counts high on purpose of the limit: a new file named twice counts twice and removals are not
  // subtracted, so the table cannot outgrow its maximum.
  size_t added = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i].gain != 1.0f && !t.entries.count(keys[i])) ++added;
  if (added + t.entries.size() > kMaxFileGainEntries) return fail("Слишком много поправок громкости");
  // Applied in order, so the last of several values for one file wins. A neutral gain erases the
  // entry, as a lookup without one gives 1.0 anyway.
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    if (gain_is_neutral(v.gain)) {
      t.entries.erase(keys[i]);
    } else {
      t.entries[keys[i]] = FileGainEntry{v.file_size, v.modified_ms, v.path, v.gain};
    }
  }
  return {};
}

float lookup_file_gain(const std::string& path) {
  FileGainEntry entry;
  {
    FileGainTable& t = table();
    std::shared_lock guard(t.lock);
    auto it = t.entries.find(normalize_gain_key(path));
    if (it == t.entries.end()) return 1.0f;
    entry = it->second;
  }
  if (!entry.file_size && !entry.modified_ms) return entry.gain;
  struct stat st {};
  if (::stat(text_to_path(path).c_str(), &st) != 0) return 1.0f;
  if (entry.file_size && *entry.file_size != static_cast<uint64_t>(st.st_size)) return 1.0f;
  if (entry.modified_ms) {
    // A time before 1970 would wrap in the unsigned conversion below.
    if (st.st_mtim.tv_sec < 0) return 1.0f;
    const uint64_t ms =
        static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    if (ms != *entry.modified_ms) return 1.0f;
  }
  return entry.gain;
}

size_t file_gain_count() {
  FileGainTable& t = table();
  std::shared_lock guard(t.lock);
  return t.entries.size();
}

void clear_file_gains_for_tests() {
  FileGainTable& t = table();
  std::unique_lock guard(t.lock);
  t.entries.clear();
}

}  // namespace vz
