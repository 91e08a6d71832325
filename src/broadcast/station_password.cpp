/*
 * Reads, saves and deletes one DJ password per server and login in the system's credential store.
 * Both entry points first test the calling window, then turn login and server into a target name,
 * and touch the store only when both steps succeed. Passwords are checked for size and UTF-8 in
 * both directions, because a stored entry may not hold what this code wrote.
 */
#include "broadcast/station_password.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/secrets/credential_store.h"

namespace vz {
namespace {

constexpr size_t kMaxLoginBytes = 128;
constexpr size_t kMaxPasswordBytes = 2560;

constexpr const char* kMainOnly = "Доступ к паролю разрешён только главному окну.";
constexpr const char* kBadTarget = "Некорректный логин станции или сервер.";
constexpr const char* kBadPassword = "Пароль пустой или слишком длинный.";
constexpr const char* kReadFailed = "Не удалось открыть защищённое хранилище Windows. Введите пароль вручную.";
constexpr const char* kCorrupt = "Сохранённый пароль повреждён. Введите его заново.";
constexpr const char* kDeleteFailed = "Не удалось удалить сохранённый пароль из хранилища Windows.";
constexpr const char* kWriteFailed = "Не удалось сохранить пароль в защищённом хранилище Windows.";

// U8_NEXT moves i forward and gives a negative value for a malformed sequence. Empty input counts
// as valid, so callers reject it themselves; they also test the size first, which keeps the cast
// to int32_t in range.
bool valid_utf8(std::span<const uint8_t> bytes) {
  int32_t i = 0;
  const int32_t n = int32_t(bytes.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(bytes.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The text without Unicode white space at either end; invalid UTF-8 is left for the character check.
std::string_view trim_unicode(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = int32_t(s.size());
  int32_t begin = 0;
  while (begin < n) {
    // The step is taken on a copy, so begin moves only past a character found to be white space.
    // If all of it is white space, begin reaches n and the backward loop does not run.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(size_t(begin), size_t(end - begin));
}

// The set has no slash, so a login cannot add a further segment to the target name.
bool login_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> station_credential_target(std::string_view login, std::string_view server) {
  std::string_view trimmed = trim_unicode(login);
  if (trimmed.empty() || trimmed.size() > kMaxLoginBytes) return std::nullopt;
  for (char c : trimmed)
    if (!login_char(c)) return std::nullopt;
  if (server != "live1" && server != "live2") return std::nullopt;
  std::string target = "VelvicastStudio/DJ/";
  target += server;
  target += '/';
  // Lower case makes spellings share one entry: " DJ_Max " on live1 ends in "live1/dj_max".
  // Changing this rule would leave stored passwords under names that are no longer looked up.
  for (char c : trimmed) target += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return target;
}

StationPasswordRead read_station_password(std::string_view window, std::string_view login, std::string_view server) {
  StationPasswordRead out;
  if (window != "main") {
    out.error = kMainOnly;
    return out;
  }
  auto target = station_credential_target(login, server);
  if (!target) {
    out.error = kBadTarget;
    return out;
  }
  secrets::CredentialRead read = secrets::read_generic_credential(*target);
  switch (read.result) {
    case secrets::StoreResult::NotFound:
      // Both fields stay empty, which tells the caller that nothing is stored, as opposed to a
      // failed read.
      return out;
    case secrets::StoreResult::Failed:
      out.error = kReadFailed;
      return out;
    case secrets::StoreResult::Ok:
      break;
  }
  auto bytes = read.secret.bytes();
  if (bytes.empty() || bytes.size() > kMaxPasswordBytes || !valid_utf8(bytes)) {
    out.error = kCorrupt;
    return out;
  }
  // Copies the bytes while read still owns them; the view ends with this function.
  out.password.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

Result<void> save_station_password(std::string_view window, std::string_view login, std::string_view server,
                                   const std::optional<std::string>& password) {
  if (window != "main") return fail(kMainOnly);
  auto target = station_credential_target(login, server);
  if (!target) return fail(kBadTarget);

  // No value means forget, whereas an empty string is refused below as a bad password.
  if (!password) {
    secrets::CredentialChange gone = secrets::delete_generic_credential(*target);
    // Only Failed counts as an error, so forgetting a password that was not stored succeeds.
    if (gone.result == secrets::StoreResult::Failed) return fail(kDeleteFailed);
    return {};
  }

  const auto* data = reinterpret_cast<const uint8_t*>(password->data());
  std::span<const uint8_t> given(data, password->size());
  if (given.empty() || given.size() > kMaxPasswordBytes || !valid_utf8(given)) return fail(kBadPassword);
  // A zero byte is valid UTF-8, so the check above lets it through and it needs its own test.
  for (uint8_t b : given)
    if (b == 0) return fail(kBadPassword);

  // The store gets a private copy, which is cleared right after the call whatever its outcome.
  secrets::SecretBytes copy(given);
  secrets::CredentialChange written = secrets::write_generic_credential(*target, std::string(login), copy.bytes());
  copy.wipe();
  if (written.result == secrets::StoreResult::Failed) return fail(kWriteFailed);
  return {};
}

}  // namespace vz
