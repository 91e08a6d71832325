#include "ipc/project_file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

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

// The name under which one file's path is known to the save order: its links followed, made absolute.
std::string file_key(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(resolve_links(fs::path(path)), ec), ec);
  if (ec) p = fs::absolute(fs::path(path), ec).lexically_normal();
  return p.string();
}

// Saves and reads of one file in the order they were asked. Every save writes its own temporary file
// side by side with the others; the rename that puts one in place happens under the lock, and only
// when no save asked later has already put its content there (that one supersedes it). A read waits
// for the saves asked before it, from the moment each was asked: a save is known by its place in the
// order as soon as its call is dispatched (`announce`), and by its file once its work has started.
class SaveOrder {
 public:
  // A save asked now whose file is not known yet: every read asked after it waits until it is.
  void announce(uint64_t order) {
    std::lock_guard lock(mutex_);
    announced_.insert(order);
  }
  // An announced save that ended before its work began (its arguments refused, its work never run).
  void withdraw(uint64_t order) {
    std::lock_guard lock(mutex_);
    if (announced_.erase(order) != 0) ended_.notify_all();
  }
  void begin(const std::string& key, uint64_t order, const fs::path& temp) {
    std::lock_guard lock(mutex_);
    File& f = files_[key];
    f.running.insert(order);
    temps_.insert(temp.string());
    if (announced_.erase(order) != 0) ended_.notify_all();  // reads of other files need not wait for it
  }
  // Renames the temporary file over the target unless a later save has landed (`superseded`); the
  // rename's error number, or 0.
  int land(const std::string& key, uint64_t order, const fs::path& temp, const fs::path& target, bool& superseded) {
    std::lock_guard lock(mutex_);
    File& f = files_[key];
    superseded = f.landed > order;
    if (superseded) return 0;
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
    f.landed = order;
    return 0;
  }
  void end(const std::string& key, uint64_t order, const fs::path& temp) {
    std::lock_guard lock(mutex_);
    files_[key].running.erase(order);
    temps_.erase(temp.string());
    announced_.erase(order);
    ended_.notify_all();
  }
  void wait_for_earlier_saves(const std::string& key, uint64_t order) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] {
      if (!announced_.empty() && *announced_.begin() < order) return false;
      auto it = files_.find(key);
      return it == files_.end() || it->second.running.empty() || *it->second.running.begin() > order;
    });
  }
  // Whether this process is writing the temporary file now.
  bool in_use(const std::string& temp) {
    std::lock_guard lock(mutex_);
    return temps_.contains(temp);
  }

 private:
  struct File {
    uint64_t landed = 0;         // the order of the save whose content the file holds
    std::set<uint64_t> running;  // saves under way
  };
  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, File> files_;
  std::set<std::string> temps_;
  std::set<uint64_t> announced_;  // saves asked whose work has not named their file yet
};

SaveOrder& save_order() {
  static SaveOrder* order = new SaveOrder();  // saves may still be running while the process ends
  return *order;
}

constexpr std::string_view kTempMarker = ".vz-save-";

// Removes the temporary files that saves of `target` left when their process was killed:
// ".NAME.vz-save-PID-STAMP-N" of a process that no longer runs, or of this process but no save under way.
// Other names are never touched.
void remove_left_temporaries(const fs::path& folder, const std::string& name) {
  const std::string prefix = "." + name + std::string(kTempMarker);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(dir)) {
    std::string_view entry(e->d_name);
    if (!entry.starts_with(prefix)) continue;
    std::string_view rest = entry.substr(prefix.size());
    // PID-STAMP-N, digits only.
    long long pid = 0;
    int dashes = 0;
    bool digits_only = !rest.empty();
    for (char c : rest) {
      if (c == '-')
        ++dashes;
      else if (c < '0' || c > '9')
        digits_only = false;
    }
    if (!digits_only || dashes != 2) continue;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || *end != '-' || pid <= 0) continue;
    const fs::path temp = folder / std::string(entry);
    if (pid == self) {
      if (save_order().in_use(temp.string())) continue;
    } else if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
      continue;  // its process still runs (or is not ours to ask): the save may be under way
    }
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
  }
  ::closedir(dir);
}

}  // namespace

Result<std::string> read_project_file_task(const std::string& path) {
  return read_project_file_task(path, next_call_order());
}

Result<std::string> read_project_file_task(const std::string& path, uint64_t order) {
  auto open_error = [](const std::string& cause) {
    return Result<std::string>::error("Не удалось открыть проект: " + cause);
  };
  auto read_error = [](const std::string& cause) {
    return Result<std::string>::error("Не удалось прочитать проект: " + cause);
  };
  auto too_big = [] { return Result<std::string>::error("Файл проекта слишком большой"); };
  if (has_nul(path)) return open_error(os_error_text(EINVAL));
  save_order().wait_for_earlier_saves(file_key(path), order);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return open_error(os_error_text(errno));
  if (!openable_kind(st.st_mode)) return open_error(kNotRegularFile);
  if (static_cast<uint64_t>(st.st_size) > kProjectFileSizeLimit) return too_big();
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return read_error(os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return read_error(os_error_text(errno));
  if (!openable_kind(st.st_mode)) return open_error(kNotRegularFile);
  // Read straight into the text, one byte more than the file's size so that its end shows at once.
  std::string text;
  text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(filled + std::max<size_t>(filled / 2, 65536));
    ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    // The bytes read count, not the size the file had: it may have grown since.
    if (filled > kProjectFileSizeLimit) return too_big();
  }
  text.resize(filled);
  if (!valid_utf8(text)) return read_error("stream did not contain valid UTF-8");
  return text;
}

Result<void> write_project_file_task(const std::string& path, const std::string& contents) {
  return write_project_file_task(path, contents, next_call_order());
}

Result<void> write_project_file_task(const std::string& path, const std::string& contents, uint64_t order) {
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
  SaveOrder& saves = save_order();
  const std::string key = file_key(path);
  saves.begin(key, order, temp);
  struct Ended {
    SaveOrder& saves;
    const std::string& key;
    uint64_t order;
    const fs::path& temp;
    ~Ended() { saves.end(key, order, temp); }
  } ended{saves, key, order, temp};
  remove_left_temporaries(folder, target.filename().string());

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
  // A save asked later that has already put its content in place supersedes this one: the file keeps
  // the later content, and this save is done.
  bool superseded = false;
  if (int err = saves.land(key, order, temp, target, superseded)) {
    ::unlink(temp.c_str());
    return fail(save_error(err));
  }
  if (superseded) {
    ::unlink(temp.c_str());
    return {};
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
  return run_background_result<std::string>(
      async_failure::read_project_file,
      [path = std::move(path), order = ctx.order] { return read_project_file_task(path, order); });
}

// A save is made known to the reads asked after it when it is dispatched, before its task has started;
// the announcement is withdrawn when the call and its work let go of it, whatever became of them.
std::shared_ptr<void> announce_save(uint64_t order) {
  save_order().announce(order);
  struct Announced {
    explicit Announced(uint64_t o) : order(o) {}
    Announced(const Announced&) = delete;
    Announced& operator=(const Announced&) = delete;
    ~Announced() { save_order().withdraw(order); }
    uint64_t order;
  };
  return std::make_shared<Announced>(order);
}

Reply write_project_file_cmd(CallCtx& ctx) {
  auto path = text_to_path(ctx.arg(cmd::write_project_file::path));
  // The text stays in the call's arguments: the call waits for its work.
  const std::string& contents = ctx.text_arg(cmd::write_project_file::contents);
  return run_background(async_failure::write_project_file,
                        [path = std::move(path), contents = &contents, order = ctx.order, held = ctx.held] {
                          (void)held;  // the announcement lasts as long as the work
                          if (auto written = write_project_file_task(path, *contents, order); !written)
                            return reply_error(written.error_text());
                          return reply_null();
                        });
}

}  // namespace

void register_project_file_commands(CommandTable& table) {
  table.add<cmd::missing_audio_paths>(&missing_audio_paths_cmd);
  table.add<cmd::read_project_file>(&read_project_file_cmd);
  table.add<cmd::write_project_file>(&write_project_file_cmd, &announce_save);
}

}  // namespace vz
