#include "media/ffmpeg_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "media/file_facts.h"

namespace vz::media {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

int read_fd(void* opaque, uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t n = ::read(fd, buf, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    return int(n);
  }
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
  }
  const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

std::string ffmpeg_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

Result<int> open_for_reading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  // Reads block again from here on, except on a FIFO without a writer, which reads as empty.
  if (!S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

FfmpegInput::~FfmpegInput() {
  if (format_) avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<FfmpegInput>> FfmpegInput::open(int fd, const Options& options) {
  // Damaged files are expected here; their problems are answered, not logged.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  std::unique_ptr<FfmpegInput> in(new FfmpegInput());
  in->fd_ = fd;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return fail(ffmpeg_error_text(AVERROR(ENOMEM)));
  struct stat st {};
  const bool seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  in->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &in->fd_, read_fd, nullptr, seekable ? seek_fd : nullptr);
  if (!in->io_) {
    av_free(buffer);
    return fail(ffmpeg_error_text(AVERROR(ENOMEM)));
  }
  in->format_ = avformat_alloc_context();
  if (!in->format_) return fail(ffmpeg_error_text(AVERROR(ENOMEM)));
  in->format_->pb = in->io_;
  in->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A file name carrying only the extension lets the probe use it as a hint, nothing more.
  const std::string name = options.extension_hint.empty() ? "" : "hint." + options.extension_hint;
  int rc = avformat_open_input(&in->format_, name.c_str(), nullptr, nullptr);
  if (rc < 0) {
    in->format_ = nullptr;  // freed by the failed open
    return fail(ffmpeg_error_text(rc));
  }
  if (options.find_stream_info) {
    rc = avformat_find_stream_info(in->format_, nullptr);
    if (rc < 0) return fail(ffmpeg_error_text(rc));
  }
  return in;
}

}  // namespace vz::media
