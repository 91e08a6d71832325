// Plain file access for the user interface: reading and writing the texts it saves, and the check for
// missing audio files. The commands are asynchronous; their work runs on the blocking pool.
#pragma once

#include <string>

#include "platform/core/result.h"
#include "ipc/command_frame.h"
#include "ipc/command_table.h"
#include "records/media_records.h"

namespace vz {

// Files above this size are refused, by their size before anything is read and by the bytes read; texts
// above it are not written. 128 MiB holds a project with a library of 100,000 items (about 700 bytes
// each in the file) with room to spare.
inline constexpr uint64_t kProjectFileSizeLimit = 134217728;

// Paths holding U+0000 and what is not a regular file (a FIFO, a device, /dev/stdin) are refused before
// anything waits on them: "…: Invalid argument (os error 22)", "…: not a regular file".

// The whole file as UTF-8 text, or an error text ("Не удалось открыть проект: …",
// "Файл проекта слишком большой", "Не удалось прочитать проект: …").
// A read waits for the saves of the same file that were asked before it (`order`: the call's place in
// the order of calls, CallCtx::order); without one it comes after every save asked so far.
Result<std::string> read_project_file_task(const std::string& path);
Result<std::string> read_project_file_task(const std::string& path, uint64_t order);
// Replaces the file's content with `contents` (folder must exist); none, "Файл проекта слишком большой",
// or "Не удалось сохранить проект: …".
// The new content goes to a temporary sibling that is flushed and then renamed over the target (a link is
// followed to its target first), so a failure never leaves the user's file short.
// Saves of one file land in the order they were asked (`order`, as for reads): a save that ends after a
// later one has landed leaves the later content in place and answers as done. Temporary files that a
// killed save left beside the file (".NAME.vz-save-PID-…" of a process that no longer runs) are removed.
Result<void> write_project_file_task(const std::string& path, const std::string& contents);
Result<void> write_project_file_task(const std::string& path, const std::string& contents, uint64_t order);
// The paths that do not name an existing regular file (after following links), in their order.
PathList find_missing_paths(PathList paths);

// The operating system's description of an error number: "<message> (os error N)".
std::string os_error_text(int error_number);

// missing_audio_paths, read_project_file, write_project_file.
void register_project_file_commands(CommandTable& table);

}  // namespace vz
