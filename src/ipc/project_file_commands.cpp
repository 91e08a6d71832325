#include "ipc/project_file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ipc/async_failures.h"
#include "ipc/commands/project_file.h"
#include "platform/core/path_text.h"

namespace vz {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t n = static_cast<int64_t>(s.size());
  int64_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports a failure of the close itself.
  int close_checked() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Follows a chain of symbolic links from `path` to the file it finally names (which may not exist yet).
fs::path resolve_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

std::string save_error(int error_number) { return "Не удалось сохранить проект: " + os_error_text(error_number); }

// A FIFO, a socket or a device would block the open or the reads for good, or never end; only regular
// files (and folders, which answer their own error) are opened, and those without waiting.
constexpr const char* kNotRegularFile = "not a regular file";
bool openable_kind(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// A name holding U+0000 would be cut there by the system and name another file.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

Result<std::string> read_project_file_task(const std::string& path) {
  auto open_error = [](const std::string& cause) {
    return Result<std::string>::error("Не удалось открыть проект: " + cause);
  };
  auto read_error = [](const std::string& cause) {
    return Result<std::string>::error("Не удалось прочитать проект: " + cause);
  };
  auto too_big = [] { return Result<std::string>::error("Файл проекта слишком большой"); };
  if (has_nul(path)) return open_error(os_error_text(EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return open_error(os_error_text(errno));
  if (!openable_kind(st.st_mode)) return open_error(kNotRegularFile);
  if (static_cast<uint64_t>(st.st_size) > kProjectFileSizeLimit) return too_big();
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return read_error(os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return read_error(os_error_text(errno));
  if (!openable_kind(st.st_mode)) return open_error(kNotRegularFile);
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(os_error_text(errno));
    }
    if (n == 0) break;
    // The bytes read count, not the size the file had: it may have grown since.
    if (text.size() + static_cast<size_t>(n) > kProjectFileSizeLimit) return too_big();
    text.append(buf, static_cast<size_t>(n));
  }
  if (!valid_utf8(text)) return read_error("stream did not contain valid UTF-8");
  return text;
}

Result<void> write_project_file_task(const std::string& path, const std::string& contents) {
  if (has_nul(path)) return fail(save_error(EINVAL));
  // What could never be read back is not written, and the previous file stays as it was.
  if (contents.size() > kProjectFileSizeLimit) return fail("Файл проекта слишком большой");
  // What the path names is asked of the system first: a link such as /proc/self/fd/0 reads as
  // "pipe:[N]", which is no path at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(save_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("Не удалось сохранить проект: " + std::string(kNotRegularFile));
  }
  const fs::path target = resolve_links(fs::path(path));
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(save_error(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) return fail("Не удалось сохранить проект: " + std::string(kNotRegularFile));
  if (exists) {
    // The user must be allowed to write the file itself, not only its folder.
    Fd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (probe.get() < 0) return fail(save_error(errno));
  }

  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  static std::atomic<uint64_t> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path temp = folder / ("." + target.filename().string() + ".vz-save-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(save_error(errno));
  auto give_up = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(save_error(err));
  };
  if (exists) (void)::fchmod(fd.get(), st.st_mode & 07777);
  if (int err = write_all(fd.get(), contents.data(), contents.size())) return give_up(err);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close_checked() != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(save_error(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(save_error(err));
  }
  // The rename itself is durable once the folder is flushed; the data is already in place if this fails.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

PathList find_missing_paths(PathList paths) {
  std::erase_if(paths, [](const std::string& p) {
    const std::string native = text_to_path(p);
    if (has_nul(native)) return false;
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  });
  return paths;
}

namespace {

Reply missing_audio_paths_cmd(CallCtx& ctx) {
  auto paths = ctx.arg(cmd::missing_audio_paths::paths);
  return run_background_result<PathList>(async_failure::missing_audio_paths, [paths = std::move(paths)]() mutable {
    return Result<PathList>(find_missing_paths(std::move(paths)));
  });
}

Reply read_project_file_cmd(CallCtx& ctx) {
  auto path = text_to_path(ctx.arg(cmd::read_project_file::path));
  return run_background_result<std::string>(async_failure::read_project_file,
                                            [path = std::move(path)] { return read_project_file_task(path); });
}

Reply write_project_file_cmd(CallCtx& ctx) {
  auto path = text_to_path(ctx.arg(cmd::write_project_file::path));
  auto contents = ctx.arg(cmd::write_project_file::contents);
  return run_background(async_failure::write_project_file, [path = std::move(path), contents = std::move(contents)] {
    if (auto written = write_project_file_task(path, contents); !written) return reply_error(written.error_text());
    return reply_null();
  });
}

}  // namespace

void register_project_file_commands(CommandTable& table) {
  table.add<cmd::missing_audio_paths>(&missing_audio_paths_cmd);
  table.add<cmd::read_project_file>(&read_project_file_cmd);
  table.add<cmd::write_project_file>(&write_project_file_cmd);
}

}  // namespace vz
