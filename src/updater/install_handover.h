// The install hand-over: the audio-in-use rule of the install gate, and the preparation of the update
// work folder beside the program (".vlvc-update-<nanoseconds>" with "new", "studio-update-helper" and
// "ticket.json"), the start of the helper copy and the exchange with it ("ready", "commit", "result.txt").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace vz::updater {

inline constexpr const char* kHelperSwitch = "--studio-apply-portable-update";
inline constexpr const char* kWorkFolderPrefix = ".vlvc-update-";
inline constexpr const char* kHelperFileName = "studio-update-helper";
inline constexpr const char* kNewFileName = "new";
inline constexpr const char* kTicketFileName = "ticket.json";
inline constexpr const char* kReadyFileName = "ready";
inline constexpr const char* kCommitFileName = "commit";
inline constexpr const char* kResultFileName = "result.txt";
inline constexpr const char* kPreviousFileName = "previous";
inline constexpr const char* kFailedNewFileName = "failed-new";

// What the install gate sees of the audio states, each taken under its own lock.
struct CallerActivity {
  bool return_active = false;
  std::optional<std::string> capture_state;  // "starting", "running", "stopping", "stopped", "error"
};
struct AudioActivity {
  std::string playout_state = "stopped";
  bool recording = false;
  bool overlaying = false;
  bool previewing = false;
  bool transitioning = false;
  bool overlay_ids_active = false;
  std::string broadcast_state = "idle";
  bool microphone_active = false;
  bool prelisten_unfinished = false;
  bool transition_preview_sounding = false;
  std::vector<CallerActivity> callers;
};
// True when anything is sounding, recording, on air or capturing.
bool audio_in_use(const AudioActivity& a);

// A plain file name: not empty, not "." or "..", without "/", ":" or "\" and control characters.
bool is_plain_program_file_name(std::string_view name);
// The bytes of a program file (4 to 256 MiB, beginning with the ELF magic), or the text of `code`.
Result<std::string> read_program_file(const std::filesystem::path& path, std::string_view code);
// Creates the file new with all bytes, flushed; a failure answers the UPD-FOLDER-WRITE file error.
Result<void> write_update_file(const std::filesystem::path& path, std::string_view bytes, bool executable = false);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_file_hex(std::string_view bytes);
// The helper's outcome in "result.txt" as this program's own error text with the accepted detail lines;
// none when there is no coded outcome (yet).
std::optional<std::string> read_helper_result(const std::filesystem::path& path);

// Validates the download again, prepares the work folder, starts the helper and waits (at most 100
// passes of 50 ms; setting VZ_UPDATE_READY_WAIT_MS) until it is ready, then writes "commit". Ok: the caller then ends the
// process. Otherwise the error text.
Result<void> install_portable_update(std::string_view download, std::string_view version);

}  // namespace vz::updater
