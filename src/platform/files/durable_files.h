// Files that must survive a crash or a power cut: created new and flushed with their folder, replaced by
// a rename on the same file system with the previous version kept, and short-lived temporary copies.
// Failures are the system's errno.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vz::files {

// Creates `path`, which must not exist yet, writes all of `bytes`, flushes the file and then its folder.
std::optional<int> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Writes `bytes` to a temporary sibling, flushes it, moves it over `path` and flushes the folder.
std::optional<int> write_replacing(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// At most `limit` bytes from the start of the file.
std::variant<std::string, int> read_prefix(const std::filesystem::path& path, size_t limit);

// `replaced` gets the contents of `replacement` (which disappears) and the file it had becomes `backup`
// (an existing `backup` is replaced). Each step is a rename or a link on the same file system, flushed
// with the folders; `replaced` is never missing on the way unless the system cannot make hard links.
std::optional<int> replace_with_backup(const std::filesystem::path& replaced, const std::filesystem::path& replacement,
                                       const std::filesystem::path& backup);

// Flushes a folder's entries.
std::optional<int> sync_folder(const std::filesystem::path& folder);

// A uniquely named file in the temporary folder ($TMPDIR, else /tmp), removed when this ends.
class TempFile {
 public:
  // Creates the file with `bytes` in it and closes it; the errno on failure (nothing is left behind).
  static std::variant<TempFile, int> create(std::string_view prefix, std::string_view bytes);
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace vz::files
