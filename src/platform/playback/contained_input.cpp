#include "platform/playback/contained_input.h"
#include "platform/core/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace vz::playback {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The demuxer's opener of further addresses: playlists (HLS), concatenation lists, image sequences and
// references inside containers all come here, and all are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// Reads of the file, never beyond the size that fstat() reports (asked again when the end is reached, so
// a file still being written is read as far as it has grown). The demuxer sees the file without its
// hidden spans: `position` and `size` count in that view.
struct ContainedInput::Reader {
  int fd = -1;
  int64_t position = 0;
  int64_t size = 0;
  std::vector<Options::Span> hidden;
  int64_t hidden_bytes = 0;
  std::vector<Options::Patch> patched;
  ~Reader() {
    if (fd >= 0) ::close(fd);
  }

  bool refresh_size() {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = std::max<int64_t>(0, int64_t(st.st_size) - hidden_bytes);
    return true;
  }

  // The file offset of a position of the view, and how many bytes follow it there before a hidden span.
  std::pair<int64_t, int64_t> locate(int64_t at) const {
    int64_t file = at;
    for (const auto& span : hidden) {
      if (file < span.offset) return {file, span.offset - file};
      file += span.length;
    }
    return {file, INT64_MAX};
  }

  static int read(void* opaque, uint8_t* buf, int want) {
    auto* r = static_cast<Reader*>(opaque);
    if (r->position >= r->size && (!r->refresh_size() || r->position >= r->size)) return AVERROR_EOF;
    const auto [file, run] = r->locate(r->position);
    const size_t n = size_t(std::min<int64_t>({int64_t(want), r->size - r->position, run}));
    for (;;) {
      const ssize_t got = ::pread(r->fd, buf, n, off_t(file));
      if (got > 0) {
        for (const auto& patch : r->patched)
          if (patch.offset >= file && patch.offset < file + got) buf[patch.offset - file] = patch.byte;
        r->position += got;
        return int(got);
      }
      if (got == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(opaque);
    if (whence & AVSEEK_SIZE) return r->refresh_size() ? r->size : AVERROR(EIO);
    int64_t at = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        at += r->position;
        break;
      case SEEK_END:
        if (!r->refresh_size()) return AVERROR(EIO);
        at += r->size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (at < 0) return AVERROR(EINVAL);
    r->position = at;
    return r->position;
  }
};

RegularFile open_regular_file(const std::string& text) {
  RegularFile f;
  const std::string path = text_to_path(text);
  // A name holding U+0000 would be cut there and name another file.
  if (path.find('\0') != std::string::npos) {
    f.error = EINVAL;
    return f;
  }
  // Look before opening: opening a FIFO or a terminal would wait for good. O_NONBLOCK covers the race.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    f.not_regular = true;
    return f;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    f.error = errno;
    return f;
  }
  if (::fstat(fd, &st) != 0) {
    f.error = errno;
    ::close(fd);
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode))
      f.error = EISDIR;
    else
      f.not_regular = true;
    return f;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  f.fd = fd;
  return f;
}

std::string refusal_text(const RegularFile& file, std::string (*errno_text)(int)) {
  return file.not_regular ? "not a regular file" : errno_text(file.error);
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

ContainedInput::ContainedInput() : reader_(std::make_unique<Reader>()) {}

ContainedInput::~ContainedInput() {
  if (format_) avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

bool ContainedInput::seekable() const { return io_ && (io_->seekable & AVIO_SEEKABLE_NORMAL) != 0; }

Result<std::unique_ptr<ContainedInput>> ContainedInput::open(int fd, const Options& options) {
  // Damaged and refused files are expected here; their problems are answered, not logged.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  std::unique_ptr<ContainedInput> in(new ContainedInput());
  in->reader_->fd = fd;
  in->reader_->hidden = options.hidden;
  for (const auto& span : options.hidden) in->reader_->hidden_bytes += span.length;
  in->reader_->patched = options.patched;
  if (!in->reader_->refresh_size()) return fail(av_error_text(AVERROR(EIO)));
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return fail(av_error_text(AVERROR(ENOMEM)));
  in->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, in->reader_.get(), &Reader::read, nullptr, &Reader::seek);
  if (!in->io_) {
    av_free(buffer);
    return fail(av_error_text(AVERROR(ENOMEM)));
  }

  // Recognise the container first, so that a format outside the list is refused by name before its
  // reader does anything.
  const AVInputFormat* probed = nullptr;
  const int score = av_probe_input_buffer2(in->io_, &probed, options.probe_name.c_str(), nullptr, 0, 0);
  if (score < 0) return fail(av_error_text(score));
  if (!probed || av_match_list(probed->name, kAudioContainers, ',') <= 0)
    return fail(std::string("not an audio file (") + (probed ? probed->name : "unknown") + ")");

  in->format_ = avformat_alloc_context();
  if (!in->format_) return fail(av_error_text(AVERROR(ENOMEM)));
  AVFormatContext* fmt = in->format_;
  fmt->pb = in->io_;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->io_open = &refuse_nested_open;
  fmt->skip_initial_bytes = options.skip_initial_bytes;
  fmt->format_whitelist = av_strdup(kAudioContainers);
  fmt->protocol_whitelist = av_strdup("none");  // no protocol has that name
  if (!fmt->format_whitelist || !fmt->protocol_whitelist) return fail(av_error_text(AVERROR(ENOMEM)));
  // The recognised container is handed on, so that the file is not probed a second time.
  const int rc = avformat_open_input(&in->format_, options.probe_name.c_str(), probed, nullptr);
  if (rc < 0) {
    in->format_ = nullptr;  // freed by the failed open
    return fail(av_error_text(rc));
  }
  return in;
}

}  // namespace vz::playback
