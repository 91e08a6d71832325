/*
 * Reads a regular file into memory up to a cap, reporting failures in the returned struct instead
 * of throwing them away. The buffer starts from the size fstat() gives, but the loop trusts only
 * what read() returns, growing the buffer when the file proves longer and trimming it at the end.
 */
#include "media_library/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "media_library/audio_files.h"

namespace vz::media_library {

FileRead read_file_capped(const std::string& path, uint64_t cap) {
  FileRead r;
  if (has_nul(path)) {
    r.failure = FileRead::Failure::Open;
    r.error = kNulInPathText;
    return r;
  }
  // Non-blocking open: a FIFO without a writer must not hold the job forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.failure = FileRead::Failure::Open;
    r.error = os_error_text(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    r.failure = FileRead::Failure::Read;
    // st starts zeroed, so a mode of 0 means fstat() itself failed and the saved errno applies.
    r.error = S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : st.st_mode != 0 ? "not a regular file" : os_error_text(err);
    ::close(fd);
    return r;
  }
  // The extra byte shows the caller that the file exceeds the cap: with cap 100, a 500-byte file
  // yields 101 bytes, a 100-byte file exactly 100.
  const uint64_t want = cap + 1;
  r.bytes.resize(static_cast<size_t>(std::min<uint64_t>(want, static_cast<uint64_t>(st.st_size) + 1)));
  size_t have = 0;
  for (;;) {
    if (have == r.bytes.size()) {
      if (have >= want) break;
      r.bytes.resize(static_cast<size_t>(std::min<uint64_t>(want, have * 2 + 4096)));
    }
    const ssize_t n = ::read(fd, r.bytes.data() + have, r.bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.failure = FileRead::Failure::Read;
      r.error = os_error_text(errno);
      r.bytes.clear();
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  r.bytes.resize(have);
  ::close(fd);
  return r;
}

}  // namespace vz::media_library
