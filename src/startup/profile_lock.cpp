/*
 * Lets one process at a time use a profile, by taking a non-blocking flock on a file in the
 * profile's folder. The result is either a ProfileLock that owns the open descriptor or a failure
 * that tells "held by another" from every other error, and the message text is chosen by that
 * difference.
 */
#include "startup/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/paths/paths.h"
#include "platform/shell/dialogs.h"
#include "startup/app_config.h"

namespace vz {

namespace {
std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}
}  // namespace

ProfileLock::~ProfileLock() {
  // A moved-from lock holds -1, so only the last owner closes the descriptor.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::filesystem::path> profile_lock_folder() {
  auto root = paths::roaming_root();
  if (!root) return std::nullopt;
  return *root / kApplicationIdentifier;
}

std::variant<ProfileLock, ProfileLockFailure> acquire_profile_lock() {
  return acquire_profile_lock_in(profile_lock_folder());
}

std::variant<ProfileLock, ProfileLockFailure> acquire_profile_lock_in(
    const std::optional<std::filesystem::path>& folder) {
  if (!folder) return ProfileLockFailure{false, "APPDATA недоступен"};
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return ProfileLockFailure{false, os_error_text(ec.value())};
  const auto file = *folder / "studio-profile.lock";
  // The lock belongs to the open file description. Without O_CLOEXEC a program started from here
  // would inherit it and could keep the profile locked after this process ended.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return ProfileLockFailure{false, os_error_text(errno)};
  // The lock decides, not the file's existence, so a file left by an earlier run does no harm.
  // LOCK_NB makes a held lock fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return ProfileLockFailure{true, {}};
    return ProfileLockFailure{false, os_error_text(err)};
  }
  return ProfileLock(fd);
}

std::string profile_lock_failure_text(const ProfileLockFailure& f) {
  if (f.held_by_other)
    return "Velvicast Zodudu уже запущена в этом профиле Windows.\n\n"
           "Переключитесь в открытое окно. Для запуска другой версии сначала закройте текущую. "
           "Установленная версия и версия без установки используют одну базу.\n\n"
           "Работающий эфир не остановлен.";
  return "Не удалось защитить базу от одновременного открытия. Запуск отменён, данные не изменены.\n\n"
         "Проверьте доступ к профилю Windows.\n" +
         f.error;
}

void report_profile_lock_failure(ProfileLockFailure failure) {
  show_message_box(std::string(kProductName), profile_lock_failure_text(failure), MessageKind::Warning);
}

}  // namespace vz
