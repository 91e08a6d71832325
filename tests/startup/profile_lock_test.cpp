// The single-instance profile lock and its messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <variant>

#include "startup/profile_lock.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// Exercises the lock that keeps two instances out of one profile, inside a throwaway folder that
// TempDir creates and removes with its contents. acquire_profile_lock_in returns either a
// ProfileLock, which holds the lock for as long as the object lives, or a ProfileLockFailure that
// tells a lock held elsewhere from any other error. The remaining tests cover where the folder
// comes from and the text shown for each kind of failure.
struct TempDir {
  fs::path path;
  TempDir() {
    char t[] = "/tmp/vz-lock-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(ProfileLock, FirstStartCreatesTheFolderAndAnEmptyFileASecondIsRefusedUntilReleased) {
  TempDir tmp;
  // Two levels are missing here, so the call has to create the parents as well.
  const fs::path folder = tmp.path / "roaming" / "com.velvicast.zodudu";
  {
    auto first = acquire_profile_lock_in(folder);
    ASSERT_TRUE(std::holds_alternative<ProfileLock>(first));
    EXPECT_TRUE(fs::is_regular_file(folder / "studio-profile.lock"));
    EXPECT_EQ(fs::file_size(folder / "studio-profile.lock"), 0u);
    // first is still alive, so the attempt fails even within the same process. The end of this
    // block destroys it and frees the lock.
    auto second = acquire_profile_lock_in(folder);
    ASSERT_TRUE(std::holds_alternative<ProfileLockFailure>(second));
    EXPECT_TRUE(std::get<ProfileLockFailure>(second).held_by_other);
  }
  auto again = acquire_profile_lock_in(folder);
  EXPECT_TRUE(std::holds_alternative<ProfileLock>(again)) << "the leftover file is taken again";
}

TEST(ProfileLock, AnExistingFileKeepsItsContent) {
  TempDir tmp;
  // The temporary stream closes at the end of the statement, so the four bytes are on disk before
  // the lock is taken.
  std::ofstream(tmp.path / "studio-profile.lock") << "left";
  auto lock = acquire_profile_lock_in(tmp.path);
  ASSERT_TRUE(std::holds_alternative<ProfileLock>(lock));
  EXPECT_EQ(fs::file_size(tmp.path / "studio-profile.lock"), 4u);
}

TEST(ProfileLock, OtherFailuresCarryTheSystemText) {
  TempDir tmp;
  // A folder in place of the lock file makes opening it fail with an error that does not mean
  // another instance.
  fs::create_directory(tmp.path / "studio-profile.lock");
  auto r = acquire_profile_lock_in(tmp.path);
  ASSERT_TRUE(std::holds_alternative<ProfileLockFailure>(r));
  const auto& f = std::get<ProfileLockFailure>(r);
  EXPECT_FALSE(f.held_by_other);
  EXPECT_EQ(f.error, "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(tmp.path / "studio-profile.lock")) << "nothing is deleted";

  std::ofstream(tmp.path / "file") << "";
  // No folder can be created beneath a regular file; the test accepts any system error number
  // here.
  auto under_file = acquire_profile_lock_in(tmp.path / "file" / "sub");
  ASSERT_TRUE(std::holds_alternative<ProfileLockFailure>(under_file));
  EXPECT_NE(std::get<ProfileLockFailure>(under_file).error.find("(os error "), std::string::npos);
}

TEST(ProfileLock, WithoutARoamingFolderTheStartIsRefused) {
  auto r = acquire_profile_lock_in(std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ProfileLockFailure>(r));
  EXPECT_EQ(std::get<ProfileLockFailure>(r).error, "APPDATA недоступен");
}

TEST(ProfileLock, FolderComesFromAppdataAndAnEmptyValueCountsAsMissing) {
  const char* old_appdata = getenv("APPDATA");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string keep = old_appdata ? old_appdata : "";
  setenv("APPDATA", "/x/roaming", 1);
  EXPECT_EQ(profile_lock_folder(), fs::path("/x/roaming/com.velvicast.zodudu"));
  // With APPDATA empty the lookup moves on to XDG_CONFIG_HOME.
  setenv("APPDATA", "", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(profile_lock_folder(), fs::path("/x/config/com.velvicast.zodudu"));
  if (old_appdata)
    setenv("APPDATA", keep.c_str(), 1);
  else
    unsetenv("APPDATA");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(ProfileLockMessages, AreTheTwoWarningsWordForWord) {
  EXPECT_EQ(profile_lock_failure_text({true, ""}),
            "Velvicast Zodudu уже запущена в этом профиле Windows.\n\n"
            "Переключитесь в открытое окно. Для запуска другой версии сначала закройте текущую. Установленная "
            "версия и версия без установки используют одну базу.\n\n"
            "Работающий эфир не остановлен.");
  // Only this message ends with the error text; the one for a held lock has no place for it.
  EXPECT_EQ(profile_lock_failure_text({false, "APPDATA недоступен"}),
            "Не удалось защитить базу от одновременного открытия. Запуск отменён, данные не изменены.\n\n"
            "Проверьте доступ к профилю Windows.\nAPPDATA недоступен");
}

}  // namespace
}  // namespace vz
