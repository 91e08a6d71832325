/*
 * Writes files so that their bytes reach the disk before their final names do, and reads files
 * back up to a limit. New content goes into a fresh file, is flushed and closed, and only then is
 * renamed over the old name; the folder is flushed last, because the name itself is stored there.
 * Failures come back as errno values, and an empty optional means success. Temporary files that
 * need no durability have an owner that deletes them.
 */
#include "platform/files/durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/env/settings.h"

namespace vz::files {
namespace fs = std::filesystem;

namespace {

// A write may accept only part of the bytes, so the loop continues from where it stopped; an
// interrupted call is repeated.
std::optional<int> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

// Writes into an open descriptor, flushes and closes it; the first failure wins.
std::optional<int> finish_file(int fd, std::string_view bytes) {
  auto failure = write_all(fd, bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed even after a failure, but a close error is kept only when nothing
  // failed earlier.
  if (::close(fd) != 0 && !failure) failure = errno;
  return failure;
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The process id separates processes, and the counter separates calls within one process that
  // read the same clock value.
  return std::to_string(::getpid()) + "-" + std::to_string(now) + "-" + std::to_string(counter++);
}

}  // namespace

std::optional<int> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::optional<int> failure;
  // EINVAL means the file system cannot flush a folder, which does not count as a failure.
  if (::fsync(fd) != 0 && errno != EINVAL) failure = errno;
  ::close(fd);
  return failure;
}

std::optional<int> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes an existing path fail with EEXIST and leaves its content alone. After a later
  // failure the new file stays behind; write_replacing removes its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  if (auto failure = finish_file(fd, bytes)) return failure;
  // The mode is the one asked for, whatever the process's umask.
  if (::chmod(path.c_str(), mode) != 0) return errno;
  return sync_folder(folder_of(path));
}

std::optional<int> write_replacing(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path tmp = path;
  // The temporary name lies in the target's folder, so the rename stays within one file system and
  // readers find either the old content or the new.
  tmp += ".tmp-" + unique_suffix();
  if (auto failure = write_new_file(tmp, bytes, mode)) {
    ::unlink(tmp.c_str());
    return failure;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // unlink may change errno, so the rename's error is saved first.
    const int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  // A failure here is reported although the new content already stands under its name.
  return sync_folder(folder_of(path));
}

std::variant<std::string, int> read_prefix(const fs::path& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // The request shrinks to what is left: with a limit of 100000 the second read asks for at most
    // 34464 bytes after a full first one.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<int> replace_with_backup(const fs::path& replaced, const fs::path& replacement, const fs::path& backup) {
  // The replacement's bytes are on the disk before any name changes.
  {
    const int fd = ::open(replacement.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) return e;
  }
  struct stat st {};
  // The replaced file must exist; otherwise the call ends here with no name changed.
  if (::stat(replaced.c_str(), &st) != 0) return errno;
  // The previous version under the backup name first, as a second link, so that the program's own name
  // never goes missing.
  fs::path link_tmp = backup;
  // link refuses a name that exists, so the link is made under a fresh name and then renamed over
  // any earlier backup.
  link_tmp += ".tmp-" + unique_suffix();
  bool linked = ::link(replaced.c_str(), link_tmp.c_str()) == 0;
  // These three errors mean that a hard link cannot be made here and select the plain renames
  // below; any other error ends the call.
  if (!linked && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
  if (linked) {
    if (::rename(link_tmp.c_str(), backup.c_str()) != 0) {
      const int e = errno;
      ::unlink(link_tmp.c_str());
      return e;
    }
    // The backup name still refers to the previous version's data, so this rename only moves the
    // program's name to the new file.
    if (::rename(replacement.c_str(), replaced.c_str()) != 0) {
      const int e = errno;
      ::unlink(backup.c_str());
      return e;
    }
  } else {
    // No hard links here: move the previous version aside, then the replacement into place.
    if (::rename(replaced.c_str(), backup.c_str()) != 0) return errno;
    if (::rename(replacement.c_str(), replaced.c_str()) != 0) return errno;
  }
  if (auto f = sync_folder(folder_of(replaced))) return f;
  if (folder_of(backup) != folder_of(replaced))
    if (auto f = sync_folder(folder_of(backup))) return f;
  // The replacement's folder lost a name, so it is flushed as well unless one of the calls above
  // already did so.
  if (folder_of(replacement) != folder_of(replaced) && folder_of(replacement) != folder_of(backup))
    if (auto f = sync_folder(folder_of(replacement))) return f;
  return std::nullopt;
}

TempFile::~TempFile() {
  // An empty path means there is no file to delete.
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::variant<TempFile, int> TempFile::create(std::string_view prefix, std::string_view bytes) {
  const std::string dir = setting_text("TMPDIR", "/tmp");
  std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX";
  // mkostemp writes the chosen name over the X characters, so pattern holds the real path
  // afterwards.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // Ownership starts before the first write, so each failure below also deletes the file.
  TempFile file{fs::path(pattern)};
  if (auto failure = write_all(fd, bytes)) {
    ::close(fd);
    return *failure;
  }
  if (::close(fd) != 0) return errno;
  return file;
}

}  // namespace vz::files
