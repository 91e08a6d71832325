// The update helper mode: the program's copy "studio-update-helper" in an update work folder, started
// with "--studio-apply-portable-update", replaces the program beside the folder with "new" once the
// application has ended and confirmed, keeps the replaced version as "previous", starts the new version,
// and puts the old one back (keeping the new as "failed-new") when the new one does not start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "records/update_records.h"

namespace vz::updater {

inline constexpr const char* kHelperSuccessText = "Обновлено. previous — сохранённая предыдущая версия.";
inline constexpr const char* kHelperCaption = "Обновление Velvicast Zodudu";

// True when the first argument after the program's path is the helper switch; the helper's work has then
// been done (or refused at once) and the process must end without running the application.
bool run_update_helper_if_requested(const std::vector<std::string>& args);
// The helper's work after the switch: checks its own name and folder (nothing happens otherwise), runs
// the update, writes "result.txt" and shows a failure in a message box.
void run_update_helper();

// The whole update from the work folder; a failure answers its text.
Result<void> apply_portable_update(const std::filesystem::path& work_folder);
// `new_hash` is 64 hexadecimal digits equal to the lower-case digest of `bytes`, and the bytes pass the
// validation against the ticket's version.
Result<void> verify_update_file_hash(std::string_view bytes, const Ticket& ticket);

}  // namespace vz::updater
