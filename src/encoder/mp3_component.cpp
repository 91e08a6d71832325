/*
 * Finds, checks and loads the MP3 encoder as a shared library at run time, then drives it through
 * five function pointers. Loading takes a file from the custom folder if one is there; otherwise
 * it unpacks the bundled bytes into a folder named by their hash and verifies them. The resulting
 * encoder shares ownership of the loaded module, so the code behind the pointers stays mapped
 * while an encoder needs it. Encoding and flushing append to the caller's buffer and roll it back
 * on failure. After a final flush or a fatal code the encoder refuses further work.
 */
#include "encoder/mp3_component.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <utility>

#include "vlvc_mp3_encoder.h"
#include "encoder/mp3_bundle.h"
#include "platform/paths/paths.h"

namespace vz {
namespace fs = std::filesystem;

// Owns the dlopen handle and the entry points taken from it. Copying is deleted because two owners
// would close the same module twice; encoders share one instance through shared_ptr. The version
// is kept as a string of its own, not as a pointer into the module.
struct Mp3ComponentLibrary {
  std::string version;
  vlvc_mp3_create_fn create = nullptr;
  vlvc_mp3_encode_i16_fn encode_i16 = nullptr;
  vlvc_mp3_flush_fn flush = nullptr;
  vlvc_mp3_destroy_fn destroy = nullptr;
  void* module = nullptr;

  Mp3ComponentLibrary() = default;
  Mp3ComponentLibrary(const Mp3ComponentLibrary&) = delete;
  Mp3ComponentLibrary& operator=(const Mp3ComponentLibrary&) = delete;
  ~Mp3ComponentLibrary() {
    if (module) dlclose(module);
  }
};

namespace {

constexpr std::size_t kFlushCapacity = 7200;
constexpr const char* kOpEncode = "обработать звук";
constexpr const char* kFinishedText = "MP3-кодировщик уже завершён";
constexpr const char* kNoMemoryText = "Недостаточно памяти для MP3-кодирования";
constexpr const char* kBadSizeText = "MP3-компонент вернул некорректный размер данных";
constexpr const char* kInterfaceText = "MP3-компонент не поддерживает необходимый интерфейс Zodudu";

std::string system_reason(int err) { return std::strerror(err); }

// Replaces only the first "{}"; a pattern without one comes back unchanged.
std::string fill(std::string_view pattern, std::string_view a) {
  std::string s(pattern);
  auto at = s.find("{}");
  if (at != std::string::npos) s.replace(at, 2, a);
  return s;
}

// These codes leave the encoder unusable: encoding error, internal error, already finished. Codes
// -1 and -2 (bad parameters, small buffer) do not, so the caller may try again with the same
// encoder.
bool ends_encoder(std::int32_t code) { return code == -3 || code == -4 || code == -5; }

// An absolute, local path: rooted at "/" but not at the implementation-defined "//" prefix.
bool is_local_absolute(const fs::path& p) {
  const std::string& s = p.native();
  return s.size() >= 1 && s[0] == '/' && !(s.size() >= 2 && s[1] == '/');
}

// U8_NEXT moves i past one sequence and sets c negative when it is ill-formed. The indexes are
// 32-bit, so the length must fit in int32_t; the one caller has already limited it to 255.
bool valid_utf8(const char* text, std::size_t length) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(length);
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  // The array holds 62 characters and the closing NUL, so its size is 63 and the highest index
  // drawn is 61. Both bounds are inclusive; subtracting 1 instead of 2 could put a NUL into the
  // file name.
  std::uniform_int_distribution<int> pick(0, sizeof(kAlphabet) - 2);
  std::string s;
  for (int i = 0; i < 6; ++i) s += kAlphabet[pick(rd)];
  return s;
}

// write may take fewer bytes than asked, so the loop goes on from what was stored, and a call
// interrupted by a signal is repeated. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Moves `from` to `to` unless `to` exists. Where the file system lacks an atomic no-replace rename,
// a hard link followed by removing the source gives the same guarantee.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes lead to the link fallback: the file system does not support the flag, or
  // the kernel lacks the call. Anything else, including EEXIST for a target that is already there,
  // goes back as the result.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Flushes the directory entry, since syncing a file does not by itself make its new name survive a
// power loss. It is best effort: a failure here is ignored, as the file is in place and gets
// verified anyway.
void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_reason(errno));
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> block;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(system_reason(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block.begin(), block.begin() + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// ---- Mp3Encoder ----

Mp3Encoder::Mp3Encoder(void* handle, std::shared_ptr<const Mp3ComponentLibrary> library)
    : handle_(handle), library_(std::move(library)) {}

// Emptying the source handle keeps its destructor from destroying the same encoder a second time.
Mp3Encoder::Mp3Encoder(Mp3Encoder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), library_(std::move(other.library_)), finished_(other.finished_) {}

Mp3Encoder& Mp3Encoder::operator=(Mp3Encoder&& other) noexcept {
  if (this != &other) {
    // The old handle has to go before library_ is replaced: dropping the last reference unloads
    // the module that contains destroy.
    if (handle_ && library_) library_->destroy(static_cast<vlvc_mp3_encoder*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    library_ = std::move(other.library_);
    finished_ = other.finished_;
  }
  return *this;
}

// The body runs before the members are released, so the module is still loaded when destroy is
// called.
Mp3Encoder::~Mp3Encoder() {
  if (handle_ && library_) library_->destroy(static_cast<vlvc_mp3_encoder*>(handle_));
}

const std::string& Mp3Encoder::version() const {
  static const std::string kNone;
  return library_ ? library_->version : kNone;
}

// ---- texts and checks ----

std::string mp3_component_error_text(std::string_view operation, std::int32_t code) {
  const char* text;
  switch (code) {
    case -1:
      text = "неверные параметры";
      break;
    case -2:
      text = "недостаточный буфер";
      break;
    case -3:
      text = "ошибка кодирования";
      break;
    case -4:
      text = "внутренняя ошибка компонента";
      break;
    case -5:
      text = "кодировщик уже завершён";
      break;
    default:
      text = "неизвестная ошибка компонента";
      break;
  }
  return "Не удалось " + std::string(operation) + ": " + text + " (MP3 " + std::to_string(code) + ")";
}

// Accepts only the listed rates, not the range between them: 128 passes, 100 is refused.
Result<void> validate_mp3_bitrate(std::uint32_t kbps) {
  static constexpr std::uint32_t kRates[] = {32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  for (auto r : kRates)
    if (r == kbps) return {};
  return fail("Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с");
}

Result<fs::path> mp3_component_root() {
  auto local = paths::local_root();
  if (!local || !local->is_absolute()) return fail("Не найдена локальная папка компонентов Zodudu");
  return *local / kApplicationIdentifier / "components" / "mp3";
}

// ---- files ----

Result<void> ensure_component_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  const fs::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return fail("Неверный путь компонента");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fill("Не удалось создать папку компонента: {}", ec.message()));

  struct stat st;
  // An existing target is never rewritten, only verified below. The new content goes to a
  // temporary file first, so the final name never shows a half-written component.
  if (::stat(target.c_str(), &st) != 0) {
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
      // The temporary file sits in the target's own folder because rename and link work only
      // within one file system. O_EXCL makes a name already in use fail with EEXIST, and only that
      // error leads to another of the 64 attempts.
      temp = folder / (".tmp" + random_suffix());
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(fill("Не удалось подготовить компонент: {}", system_reason(errno)));
    bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Kept before close can change it. An error from close counts only when the write and sync
    // succeeded, so the first failure is the one reported.
    int write_err = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      write_err = errno;
    }
    if (!written) {
      ::unlink(temp.c_str());
      return fail(fill("Не удалось записать компонент: {}", system_reason(write_err)));
    }
    if (int err = move_no_replace(temp, target); err != 0) {
      ::unlink(temp.c_str());
      // Another writer got there first: verify its file below.
      if (::stat(target.c_str(), &st) != 0) return fail(fill("Не удалось сохранить компонент: {}", system_reason(err)));
    } else {
      fsync_folder(folder);
    }
  }

  auto found = read_file(target);
  if (!found) return fail("Не удалось прочитать компонент " + target.string() + ": " + found.error_text());
  // Covers both a file just written and one found in place. On a mismatch the file is left
  // untouched and the user is asked to move it away.
  if (sha256_hex(*found) != sha256_hex(bytes))
    return fail("Повреждён штатный компонент " + target.string() +
                ". Закройте Zodudu и переименуйте эту папку, затем запустите снова. Пользовательскую DLL размещайте "
                "в папке custom.");
  return {};
}

Result<fs::path> resolve_mp3_component() {
  auto root = mp3_component_root();
  if (!root) return root;
  const fs::path custom = *root / "custom" / kMp3ComponentFileName;
  struct stat st;
  // lstat does not follow links, so even a dangling link counts as a custom component. Loading
  // then fails with a message instead of quietly using the bundled one.
  if (::lstat(custom.c_str(), &st) == 0) return custom;
  // Only a missing entry falls through to the bundled component; other errors, such as denied
  // access, stop here so that the user's choice is not silently ignored.
  if (errno != ENOENT) return fail(fill("Недоступен пользовательский MP3-компонент: {}", system_reason(errno)));
  // With the hash in the path, a program carrying different component bytes uses another folder
  // and does not collide with a file left by an earlier one.
  const fs::path bundled = *root / "bundled" / std::string(bundled_mp3_component_sha256()) / kMp3ComponentFileName;
  if (auto ensured = ensure_component_file(bundled, bundled_mp3_component()); !ensured) return ensured.failure();
  return bundled;
}

// ---- loading ----

Result<Mp3Encoder> load_mp3_component(std::uint32_t kbps) {
  // Checked first, so a bad rate creates no files and loads no module.
  if (auto valid = validate_mp3_bitrate(kbps); !valid) return valid.failure();
  auto resolved = resolve_mp3_component();
  if (!resolved) return resolved.failure();
  const fs::path& path = *resolved;
  if (!is_local_absolute(path)) return fail("MP3-компонент должен находиться по полному локальному пути");
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec)
    return fail("MP3-компонент не найден. Восстановите файлы Zodudu или установленный вами совместимый компонент.");
  // Repeated on the canonical path, because resolving links may have led elsewhere. An error in
  // the file type check gives false and is refused too.
  if (!is_local_absolute(canonical) || !fs::is_regular_file(canonical, ec))
    return fail("Недопустимое расположение MP3-компонента");

  // The module's own dependencies resolve through its RUNPATH and the system folders only.
  void* module = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return fail(fill("Не удалось загрузить MP3-компонент: {}", why ? why : "dlopen failed"));
  }
  auto library = std::make_shared<Mp3ComponentLibrary>();
  library->module = module;  // from here on the library unloads the module on every failure

  auto abi = reinterpret_cast<vlvc_mp3_abi_version_fn>(dlsym(module, "vlvc_mp3_abi_version"));
  if (!abi) return fail(kInterfaceText);
  // The interface version is confirmed before any other function is called, as the pointer types
  // below hold only for version 1.
  if (abi() != 1) return fail("Версия интерфейса MP3-компонента несовместима со Zodudu");
  library->create = reinterpret_cast<vlvc_mp3_create_fn>(dlsym(module, "vlvc_mp3_create"));
  library->encode_i16 = reinterpret_cast<vlvc_mp3_encode_i16_fn>(dlsym(module, "vlvc_mp3_encode_i16"));
  library->flush = reinterpret_cast<vlvc_mp3_flush_fn>(dlsym(module, "vlvc_mp3_flush"));
  library->destroy = reinterpret_cast<vlvc_mp3_destroy_fn>(dlsym(module, "vlvc_mp3_destroy"));
  auto version = reinterpret_cast<vlvc_mp3_version_fn>(dlsym(module, "vlvc_mp3_version"));
  if (!library->create || !library->encode_i16 || !library->flush || !library->destroy || !version)
    return fail(kInterfaceText);

  alignas(8) char text[256] = {};
  alignas(8) std::size_t length = 0;
  std::int32_t code = version(text, sizeof text, &length);
  if (code != 0) return fail(mp3_component_error_text("прочитать версию компонента", code));
  // The length test comes first and keeps text[length] inside the 256 bytes: at most 255
  // characters plus the NUL.
  if (length > 255 || text[length] != '\0' || !valid_utf8(text, length))
    return fail("Некорректная версия MP3-компонента");
  library->version.assign(text, length);

  alignas(8) vlvc_mp3_encoder* handle = nullptr;
  code = library->create(static_cast<std::int32_t>(kbps), 44100, 2, &handle);
  if (code != 0) {
    // A handle may be set even when create reports failure; it is released here while the module
    // is still loaded.
    if (handle) library->destroy(handle);
    return fail(mp3_component_error_text("создать кодировщик", code));
  }
  if (!handle) return fail("MP3-компонент не создал кодировщик");
  return Mp3Encoder(handle, std::move(library));
}

// ---- encoding ----

Result<void> encode_mp3_i16(Mp3Encoder& encoder, std::span<const std::int16_t> samples,
                            std::vector<std::uint8_t>& out) {
  if (encoder.finished_) return fail(kFinishedText);
  // Samples are interleaved left and right, so an odd count would end in half a frame.
  if (samples.size() % 2 != 0) return fail("Неполный стереокадр для MP3-кодирования");
  if (samples.empty()) return {};
  const std::size_t frames = samples.size() / 2;
  // Room for the worst case: 1.25 bytes per frame, rounded up, plus 7200. For 11025 frames that is
  // 11025 + 2757 + 7200 = 20982 bytes.
  const std::size_t capacity = frames + (frames + 3) / 4 + 7200;
  const std::size_t old_size = out.size();
  try {
    out.resize(old_size + capacity);  // zero-filled: the component never sees uninitialised memory
  } catch (const std::bad_alloc&) {
    return fail(kNoMemoryText);
  } catch (const std::length_error&) {
    return fail(kNoMemoryText);
  }
  alignas(8) std::size_t written = 0;
  std::int32_t code = encoder.library_->encode_i16(static_cast<vlvc_mp3_encoder*>(encoder.handle_), samples.data(),
                                                   samples.size(), out.data() + old_size, capacity, &written);
  if (code == 0 && written <= capacity) {
    out.resize(old_size + written);
    return {};
  }
  // Drops only what this call added; bytes from earlier calls stay in the buffer. A reported size
  // above the capacity also ends the encoder, as its figures can no longer be relied on.
  out.resize(old_size);
  if (ends_encoder(code) || written > capacity) encoder.finished_ = true;
  return fail(code == 0 ? std::string(kBadSizeText) : mp3_component_error_text(kOpEncode, code));
}

Result<void> flush_mp3_encoder(Mp3Encoder& encoder, Mp3FlushMode mode, std::vector<std::uint8_t>& out) {
  if (encoder.finished_) return fail(kFinishedText);
  const std::size_t old_size = out.size();
  try {
    out.resize(old_size + kFlushCapacity);
  } catch (const std::exception&) {
    // A final flush closes the encoder even when the component was never called, so a caller
    // cannot go on encoding after asking for the end.
    if (mode == Mp3FlushMode::Final) encoder.finished_ = true;
    return fail(kNoMemoryText);
  }
  alignas(8) std::size_t written = 0;
  std::int32_t code =
      encoder.library_->flush(static_cast<vlvc_mp3_encoder*>(encoder.handle_), static_cast<std::uint32_t>(mode),
                              out.data() + old_size, kFlushCapacity, &written);
  // Set before the result is examined, so success and failure alike end the encoder in Final mode.
  // Otherwise only a fatal code or an impossible size does.
  if (mode == Mp3FlushMode::Final) encoder.finished_ = true;
  if (code == 0 && written <= kFlushCapacity) {
    out.resize(old_size + written);
    return {};
  }
  out.resize(old_size);
  if (ends_encoder(code) || written > kFlushCapacity) encoder.finished_ = true;
  return fail(code == 0 ? std::string(kBadSizeText) : mp3_component_error_text(kOpEncode, code));
}

// ---- self-test ----

Result<EncoderSelfTestResult> run_encoder_self_test(std::uint32_t kbps) {
  auto loaded = load_mp3_component(kbps);
  if (!loaded) return loaded.failure();
  Mp3Encoder& encoder = *loaded;
  // A quarter of a second at 44100 Hz, which holds 250 periods of the 1000 Hz tone. The amplitude
  // is 5% of full scale, about 1638, and the same value goes to both channels.
  constexpr int kFrames = 11025;
  std::vector<std::int16_t> samples;
  samples.reserve(kFrames * 2);
  for (int j = 0; j < kFrames; ++j) {
    float v = std::sin(2.0f * static_cast<float>(j) * static_cast<float>(M_PI) * 1000.0f / 44100.0f) * 0.05f * 32767.0f;
    v = std::fmin(std::fmax(v, -32768.0f), 32767.0f);
    auto s = static_cast<std::int16_t>(v);  // truncation toward zero
    samples.push_back(s);
    samples.push_back(s);
  }
  std::vector<std::uint8_t> bytes;
  // The 20982 bytes the encode call asks for at 11025 frames plus 7200 for the flush, so neither
  // resize has to reallocate.
  bytes.reserve(28182);
  if (auto encoded = encode_mp3_i16(encoder, samples, bytes); !encoded)
    return fail("MP3-тест не пройден: " + encoded.error_text());
  if (auto flushed = flush_mp3_encoder(encoder, Mp3FlushMode::NoGap, bytes); !flushed)
    return fail("MP3-тест не завершён: " + flushed.error_text());
  // Even at 32 kbit/s a quarter of a second comes to about 1000 bytes, so fewer than 128 means
  // that no real audio came out.
  if (bytes.size() < 128) return fail("MP3-кодировщик вернул пустой результат");
  EncoderSelfTestResult result;
  result.bitrateKbps = kbps;
  result.encodedBytes = bytes.size();
  result.encoderVersion = encoder.version();
  return result;
}

}  // namespace vz
