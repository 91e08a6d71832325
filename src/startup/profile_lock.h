// The single-instance lock of the user profile: an exclusive lock on "studio-profile.lock" in
// <roaming data root>/<application identifier>, held until the process ends.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vz {

struct ProfileLockFailure {
  bool held_by_other = false;  // another studio of this profile holds the file
  std::string error;           // the other failure's text
};

class ProfileLock {
 public:
  explicit ProfileLock(int fd) : fd_(fd) {}
  ProfileLock(ProfileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock();  // closing releases the lock; the studio keeps it until the process ends
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The lock folder (roaming root joined with the identifier); none when the root is unavailable.
std::optional<std::filesystem::path> profile_lock_folder();

std::variant<ProfileLock, ProfileLockFailure> acquire_profile_lock();
// Same, with the lock folder given (none: the roaming root is unavailable).
std::variant<ProfileLock, ProfileLockFailure> acquire_profile_lock_in(
    const std::optional<std::filesystem::path>& folder);

// The message shown for a refused lock.
std::string profile_lock_failure_text(const ProfileLockFailure& failure);
// Shows the warning message box and returns when it is closed.
void report_profile_lock_failure(ProfileLockFailure failure);

}  // namespace vz
