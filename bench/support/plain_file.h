// The references for figures of file work: the bytes of a file, and the time a plain durable write of
// given bytes takes (write, flush to disk, rename over a sibling), as a program with no format to mind
// would do it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace vz::bench {

inline std::string file_bytes(const std::filesystem::path& p) {
  std::string bytes;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
  ::close(fd);
  return bytes;
}

// Milliseconds to write `bytes` to `dir`/plain.tmp, flush it and rename it to `dir`/plain.json.
inline double plain_write_ms(const std::string& bytes, const std::filesystem::path& dir) {
  const auto tmp = dir / "plain.tmp";
  const auto t = std::chrono::steady_clock::now();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  ::rename(tmp.c_str(), (dir / "plain.json").c_str());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace vz::bench
