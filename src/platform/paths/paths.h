// Per-user folders of the studio, the Linux counterparts of the Windows known folders.
// APPDATA and LOCALAPPDATA are honoured where set (the studio's own tests set them); otherwise the XDG
// folders stand in: roaming data = $XDG_CONFIG_HOME, local data = $XDG_DATA_HOME, each with its default.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vz {

// The application identifier: names the per-user folders of the program. A build-time setting.
inline constexpr const char* kApplicationIdentifier = "com.velvicast.zodudu";

namespace paths {
// The roaming application data root (APPDATA, else XDG config home); none when neither can be found.
std::optional<std::filesystem::path> roaming_root();
// The local application data root (LOCALAPPDATA, else XDG data home); none when neither can be found.
std::optional<std::filesystem::path> local_root();
// <roaming root>/<application identifier>: the shell's application data folder.
std::optional<std::filesystem::path> app_data_dir();
// <roaming root>/<application identifier>: the shell's configuration folder (same place as app data).
std::optional<std::filesystem::path> app_config_dir();
// <local root>/<application identifier>.
std::optional<std::filesystem::path> local_app_data_dir();
// The user's Documents folder from the XDG user directories (XDG_DOCUMENTS_DIR, user-dirs.dirs, ~/Documents).
std::optional<std::filesystem::path> documents_dir();
}  // namespace paths

}  // namespace vz
