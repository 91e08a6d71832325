/*
 * Carries out a portable update from inside its work folder: it checks a ticket and two program
 * files, waits for the application to exit, then swaps the new file in and starts it. The two
 * processes signal each other through files in that folder: the helper writes the ready file, and
 * the commit file must be there once the application has ended. Both programs are hashed before
 * and after the wait, and nothing is replaced until the second check passes. The outcome goes to a
 * result file, and a failure also to a message box.
 */
#include "updater/update_helper.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/files/durable_files.h"
#include "platform/process/process.h"
#include "platform/shell/dialogs.h"
#include "updater/install_handover.h"
#include "updater/program_validation.h"
#include "updater/update_error.h"

namespace vz::updater {
namespace fs = std::filesystem;

namespace {
constexpr size_t kTicketLimit = 16'384;
constexpr auto kApplicationEndLimit = std::chrono::milliseconds(120'000);
// 40 attempts have 39 pauses of 250 ms between them, so a program file that stays blocked is
// retried for about 9.75 seconds plus the time of the attempts themselves.
constexpr int kReplaceAttempts = 40;
constexpr auto kReplaceInterval = std::chrono::milliseconds(250);

bool exists_as_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// lstat does not follow links, so a link whose target is gone still counts as present and the name
// as taken.
bool exists_at_all(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// The digest is checked before the executable is validated, so bytes the ticket did not announce
// never reach the validation. A ticket hash of the wrong length or with a character outside the
// hexadecimal digits fails with the same text as a mismatch.
Result<void> verify_update_file_hash(std::string_view bytes, const Ticket& ticket) {
  bool hex = ticket.new_hash.size() == 64;
  for (char c : ticket.new_hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) hex = false;
  if (!hex || ticket.new_hash != sha256_file_hex(bytes)) return fail(update_error("UPD-FILE-CHANGED"));
  return validate_update_executable(bytes, ticket.version);
}

Result<void> apply_portable_update(const fs::path& work) {
  // The ticket.
  auto read = files::read_prefix(work / kTicketFileName, kTicketLimit + 1);
  if (auto* e = std::get_if<int>(&read)) return fail(update_file_error(FileError::from_errno(*e), "UPD-HELPER-TASK"));
  const std::string& ticket_text = std::get<std::string>(read);
  // The read asks for one byte more than the limit, which tells a full ticket from an oversized
  // one: 16,384 bytes pass, 16,385 are refused rather than parsed cut short.
  if (ticket_text.size() > kTicketLimit) return fail(update_error("UPD-HELPER-TASK"));
  Ticket ticket;
  try {
    ticket = read_ticket(ticket_text);
  } catch (const std::exception&) {
    return fail(update_error("UPD-HELPER-TASK"));
  }
  // The ticket's name is joined to the parent folder below and that path gets replaced, so the
  // name must pass before any path is built from it.
  if (!is_plain_program_file_name(ticket.file_name) || !work.has_parent_path())
    return fail(update_error("UPD-HELPER-TASK"));
  const fs::path program = work.parent_path() / ticket.file_name;
  const fs::path fresh = work / kNewFileName;

  // Both files are the ones the application named.
  auto old_bytes = read_program_file(program, "UPD-PROGRAM-READ");
  if (!old_bytes.ok()) return old_bytes.failure();
  const std::string old_hash = sha256_file_hex(old_bytes.value());
  if (old_hash != ticket.old_hash) return fail(update_error("UPD-FILE-CHANGED"));
  {
    // The block drops the new file's bytes before the wait of up to two minutes; they are read
    // again afterwards anyway.
    auto new_bytes = read_program_file(fresh, "UPD-HELPER-TASK");
    if (!new_bytes.ok()) return new_bytes.failure();
    if (auto e = verify_update_file_hash(new_bytes.value(), ticket); !e) return e;
  }

  // The application is watched before it hears that the helper is ready.
  auto watch = process::ProcessWatch::open(static_cast<pid_t>(ticket.parent_pid));
  if (auto* e = std::get_if<int>(&watch)) return fail(update_file_error(FileError::from_errno(*e), "UPD-APP-CLOSE"));
  if (auto e = write_update_file(work / kReadyFileName, "ready"); !e) return e;
  // False means the application was still running after 120 seconds; the update stops here with
  // the program file untouched.
  if (!std::get<process::ProcessWatch>(watch).wait_end(kApplicationEndLimit))
    return fail(update_error("UPD-APP-CLOSE"));
  // Looked at only after the application has ended, so it may confirm at any moment up to its
  // exit. Ending without the commit file cancels the update.
  if (!exists_as_file(work / kCommitFileName)) return fail(update_error("UPD-HELPER-CANCELLED"));

  // Nothing changed while the application ended.
  {
    auto again = read_program_file(program, "UPD-PROGRAM-READ");
    if (!again.ok()) return again.failure();
    if (sha256_file_hex(again.value()) != old_hash) return fail(update_error("UPD-FILE-CHANGED"));
    auto new_bytes = read_program_file(fresh, "UPD-HELPER-TASK");
    if (!new_bytes.ok()) return new_bytes.failure();
    if (auto e = verify_update_file_hash(new_bytes.value(), ticket); !e) return e;
  }

  const fs::path previous = work / kPreviousFileName;
  std::string last = update_error("UPD-REPLACE-FAILED");
  // Only a failed replacement is tried again. Once the new file is in place, every path returns,
  // whether the new version starts or not.
  for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
    if (auto e = files::replace_with_backup(program, fresh, previous); !e) {
      const process::Started started = process::start_detached(program, {});
      if (started.ok()) return {};
      // The new version does not start: the old one goes back and is started again.
      if (auto r = files::replace_with_backup(program, previous, work / kFailedNewFileName))
        return fail(update_file_error(FileError::from_errno(*r), "UPD-RESTORE-FAILED"));
      // The result names what the user is left with: UPD-RESTART-MANUAL when the old version is
      // back but did not start either, UPD-RESTART-RESTORED, with the new version's start error,
      // when it runs again.
      const process::Started restarted = process::start_detached(program, {});
      if (!restarted.ok()) return fail(update_file_error(FileError::from_errno(restarted.error), "UPD-RESTART-MANUAL"));
      return fail(update_file_error(FileError::from_errno(started.error), "UPD-RESTART-RESTORED"));
    } else {
      last = update_file_error(FileError::from_errno(*e), "UPD-REPLACE-FAILED");
    }
    // A failed replacement may leave the program's name empty with the old file already moved to
    // the backup. It is moved back before the next attempt, so the user is not left without a
    // program.
    if (!exists_at_all(program) && exists_at_all(previous)) {
      std::error_code ec;
      fs::rename(previous, program, ec);
      if (ec) return fail(update_file_error(FileError::from_errno(ec.value()), "UPD-RESTORE-FAILED"));
    }
    // Without the new file no later attempt can succeed, so the last error is returned at once.
    if (!exists_at_all(fresh)) return fail(last);
    if (attempt < kReplaceAttempts) std::this_thread::sleep_for(kReplaceInterval);
  }
  return fail(last);
}

void run_update_helper() {
  auto self = process::own_program_path();
  if (!self) return;
  const fs::path folder = self->parent_path();
  const std::string folder_name = folder.filename().string();
  // Started from anywhere else, the helper ends at once and touches nothing.
  if (self->filename() != kHelperFileName || folder_name.rfind(kWorkFolderPrefix, 0) != 0) return;
  const Result<void> applied = apply_portable_update(folder);
  (void)files::write_replacing(folder / kResultFileName,
                               applied ? std::string(kHelperSuccessText) : applied.error_text());
  if (!applied) show_message_box(kHelperCaption, applied.error_text(), MessageKind::Error);
}

// args[0] is the program's path, so the switch is looked for at index 1. True says only that the
// helper mode was asked for, not that the update succeeded.
bool run_update_helper_if_requested(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != kHelperSwitch) return false;
  run_update_helper();
  return true;
}

}  // namespace vz::updater
