/*
 * Hands an update over to a separate helper process. install_portable_update checks the download,
 * then writes it, a copy of the running program and a ticket into a new work folder beside the
 * program, and starts the copy as the helper. From then on the two talk through files in that
 * folder: the helper leaves a result or a ready file, and this side answers with a commit file.
 * Success therefore means that the helper was ready and got its confirmation, not that the program
 * has been replaced.
 */
#include "updater/install_handover.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/env/settings.h"
#include "platform/files/durable_files.h"
#include "platform/process/process.h"
#include "records/update_records.h"
#include "updater/program_validation.h"
#include "updater/update_error.h"

namespace vz::updater {
namespace fs = std::filesystem;

namespace {
constexpr size_t kResultReadLimit = 4096;
constexpr auto kPassInterval = std::chrono::milliseconds(50);

// 100 passes of 50 ms; the setting VZ_UPDATE_READY_WAIT_MS gives the whole wait in milliseconds.
int ready_passes() {
  const int64_t wait = setting_int("VZ_UPDATE_READY_WAIT_MS", 5000);
  // Rounds up to whole passes and does at least one: 5000 ms gives 100, 120 ms gives 3, and 0 or
  // less gives 1.
  return static_cast<int>(std::max<int64_t>(1, (wait + kPassInterval.count() - 1) / kPassInterval.count()));
}

// Checks only the characters and the length, not the shape of a number or version.
bool all_digits(std::string_view s, size_t max, bool dots) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (dots && c == '.'))) return false;
  return true;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // Reached by a continuation byte with no lead byte before it, and by lead bytes from F8 up.
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is refused.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point allowed for each count of extra bytes, which refuses overlong forms:
    // C0 AF decodes to 0x2F, below 0x80. Surrogates and values above 0x10FFFF are refused as well.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}
}  // namespace

// The state names are tested in opposite ways. Any playout state other than "stopped" and "ended"
// counts as in use, even an unknown one, while broadcast and capture states count only when
// listed. A new state name has to be considered here with that in mind.
bool audio_in_use(const AudioActivity& a) {
  if (a.playout_state != "stopped" && a.playout_state != "ended") return true;
  if (a.recording || a.overlaying || a.previewing || a.transitioning || a.overlay_ids_active) return true;
  if (a.broadcast_state == "live" || a.broadcast_state == "connecting" || a.broadcast_state == "reconnecting")
    return true;
  if (a.microphone_active || a.prelisten_unfinished || a.transition_preview_sounding) return true;
  for (const auto& c : a.callers) {
    if (c.return_active) return true;
    if (c.capture_state &&
        (*c.capture_state == "starting" || *c.capture_state == "running" || *c.capture_state == "stopping"))
      return true;
  }
  return false;
}

bool is_plain_program_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the `< 0x20` test, so
    // names with non-Latin letters would be refused without this cast.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

Result<std::string> read_program_file(const fs::path& path, std::string_view code) {
  // Asking for one byte more than the limit shows that a file is too large without reading all of
  // it.
  auto read = files::read_prefix(path, kProgramSizeLimit + 1);
  if (auto* e = std::get_if<int>(&read))
    return Result<std::string>::error(update_file_error(FileError::from_errno(*e), code));
  auto& bytes = std::get<std::string>(read);
  // The signature is split into two literals because E is a hexadecimal digit and would otherwise
  // be taken into the \x7F escape.
  if (bytes.size() < 4 || bytes.size() > kProgramSizeLimit ||
      bytes.compare(0, 4,
                    "\x7F"
                    "ELF") != 0)
    return Result<std::string>::error(update_error(code));
  return std::move(bytes);
}

Result<void> write_update_file(const fs::path& path, std::string_view bytes, bool executable) {
  if (auto e = files::write_new_file(path, bytes, executable ? 0755 : 0644))
    return fail(update_file_error(FileError::from_errno(*e), "UPD-FOLDER-WRITE"));
  return {};
}

// Two lower-case digits per byte, high half first: 0xA5 becomes "a5", and the 32-byte digest gives
// 64 characters.
std::string sha256_file_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// Gives nothing when the file cannot be read, is empty or has no closing bracket yet, so the
// polling caller simply looks again.
std::optional<std::string> read_helper_result(const fs::path& path) {
  auto read = files::read_prefix(path, kResultReadLimit);
  if (std::holds_alternative<int>(read)) return std::nullopt;
  const std::string& text = std::get<std::string>(read);
  if (text.empty() || text[0] != '[' || !valid_utf8(text)) return std::nullopt;
  const size_t close = text.find(']');
  if (close == std::string::npos) return std::nullopt;
  // Only the code between the brackets is used: from "[UPD-FOLDER-WRITE] text" the message is made
  // anew for UPD-FOLDER-WRITE, and the rest of the first line is dropped.
  std::string outcome = update_error(std::string_view(text).substr(1, close - 1));
  // Lines 2 to 9: the accepted detail lines, each as it stands.
  size_t at = text.find('\n');
  // `at` stays on the line break before the next line and becomes npos after the last one, which
  // ends the loop early for short files.
  for (int line = 2; line <= 9 && at != std::string::npos; ++line) {
    const size_t start = at + 1;
    at = text.find('\n', start);
    std::string_view l(text.data() + start, (at == std::string::npos ? text.size() : at) - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    const size_t sep = l.find(": ");
    if (sep == std::string_view::npos) continue;
    const std::string_view key = l.substr(0, sep), value = l.substr(sep + 2);
    // "HTTP: 404" is kept, while "HTTP: 404 x" and lines with other keys are skipped without
    // spoiling the rest.
    const bool accepted = ((key == "HTTP" || key == "Windows") && all_digits(value, 10, false)) ||
                          ((key == "Expected" || key == "Actual") && all_digits(value, 23, true));
    if (accepted) {
      outcome += '\n';
      outcome += l;
    }
  }
  return outcome;
}

// The download and the running program are both checked before the work folder is created, so a
// failure there leaves nothing on disk.
Result<void> install_portable_update(std::string_view download, std::string_view version) {
  if (auto valid = validate_update_executable(download, version); !valid) return valid;
  auto program = process::own_program_path();
  if (!program) return fail(update_error("UPD-PROGRAM-READ"));
  const std::string file_name = program->filename().string();
  if (!is_plain_program_file_name(file_name)) return fail(update_error("UPD-PROGRAM-READ"));
  auto current = read_program_file(*program, "UPD-PROGRAM-READ");
  if (!current.ok()) return current.failure();

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail(update_error("UPD-HELPER-TASK"));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const fs::path folder = program->parent_path();
  if (folder.empty()) return fail(update_error("UPD-FOLDER-WRITE"));
  // The time in nanoseconds keeps the folders of separate attempts apart.
  const fs::path work = folder / (std::string(kWorkFolderPrefix) + std::to_string(ns));
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail(update_file_error(FileError::from_errno(ec.value()), "UPD-FOLDER-WRITE"));

  if (auto e = write_update_file(work / kNewFileName, download, true); !e) return e;
  if (auto e = write_update_file(work / kHelperFileName, current.value(), true); !e) return e;
  // Both hashes are taken from the bytes in memory that were just written, so they describe
  // exactly what the helper should find. The process id names this application to the helper.
  Ticket ticket{file_name, sha256_file_hex(current.value()), sha256_file_hex(download), std::string(version),
                static_cast<uint32_t>(::getpid())};
  std::string ticket_text;
  try {
    ticket_text = serialize_ticket(ticket);
  } catch (const std::exception&) {
    return fail(update_error("UPD-HELPER-TASK"));
  }
  if (auto e = write_update_file(work / kTicketFileName, ticket_text); !e) return e;

  // Started only after all three files are written, since the helper runs from one of them and
  // works on the others.
  const process::Started helper = process::start_detached(work / kHelperFileName, {kHelperSwitch});
  if (!helper.ok()) return fail(update_file_error(FileError::from_errno(helper.error), "UPD-HELPER-START"));

  const int passes = ready_passes();
  for (int pass = 0; pass < passes; ++pass) {
    // The result is read before the ready file is looked for, so a reported failure wins when both
    // exist.
    if (auto outcome = read_helper_result(work / kResultFileName)) return fail(*outcome);
    // An error in this check also gives false, so it counts as not ready yet. If the commit file
    // cannot be written, that failure is what the caller gets.
    if (fs::is_regular_file(work / kReadyFileName, ec)) return write_update_file(work / kCommitFileName, "confirmed");
    auto ended = process::child_ended(helper.pid);
    if (auto* e = std::get_if<int>(&ended))
      return fail(update_file_error(FileError::from_errno(*e), "UPD-HELPER-READY"));
    if (std::get<bool>(ended)) {
      // The helper may have written its result after the read at the top of this pass and then
      // ended. Reading once more returns its own reason instead of the general one.
      if (auto outcome = read_helper_result(work / kResultFileName)) return fail(*outcome);
      return fail(update_error("UPD-HELPER-READY"));
    }
    std::this_thread::sleep_for(kPassInterval);
  }
  // The helper is left running: it finds the application alive and gives up on its own.
  return fail(update_error("UPD-HELPER-READY"));
}

}  // namespace vz::updater
