/*
 * Decodes a playlist file to UTF-8 text and sorts its lines into entries and issues.
 * read_playlist_text checks the extension, size and encoding, then hands the text, the encoding
 * label and the playlist's folder to parse_radio_playlist, and afterwards looks for the state
 * file. A bad line becomes an issue with its line number and the import goes on; too many lines or
 * an overlong line fails the whole import.
 */
#include "media_library/radio_playlist.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

#include "records/text_helpers.h"
#include "media_library/audio_files.h"
#include "media_library/file_read.h"
#include "media_library/windows1251.h"
#include "platform/core/path_text.h"

namespace vz::media_library {

namespace {

// Bounds the titles and the line texts quoted in issues, so one huge line cannot swell the result.
constexpr size_t kTextLimit = 512;

constexpr const char* kExtraFieldReason = "Дополнительное поле не перенесено; проверьте переходы и параметры вручную.";
constexpr const char* kCommandReason = "Команда RadioBOSS не поддерживается и не будет выполнена.";
constexpr const char* kNetworkReason = "Сетевой адрес/UNC не импортирован. Используйте локальные аудиофайлы.";
constexpr const char* kBadCharsReason = "Недопустимые символы пути.";
constexpr const char* kSpecialPathReason = "Специальный путь Windows не поддерживается.";
constexpr const char* kNotAudioReason = "Не аудиофайл поддерживаемого формата; вложенные плейлисты не раскрываются.";
constexpr const char* kMissingReason = "Файл не найден. Возможно, музыка находится на другом диске.";

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equal_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The list has oga but not aif, aiff or opus, so lines naming those become issues. An extension
// that is not valid UTF-8 is refused before the comparison.
bool is_import_extension(std::string_view path) {
  std::string_view ext;
  if (!path_extension(path, ext) || !is_valid_utf8(ext)) return false;
  for (std::string_view known : {"mp3", "wav", "ogg", "oga", "aac", "m4a", "mp4", "flac"})
    if (equal_ignoring_ascii_case(ext, known)) return true;
  return false;
}

// The limit is the text's own size, so nothing is cut for length and a shorter result means a
// control character was removed.
bool has_control_char(std::string_view text) { return strip_control_chars(text, text.size()).size() != text.size(); }

// The seconds of an #EXTINF line in milliseconds when usable: above 0, finite, at most 72 hours.
std::optional<uint64_t> duration_ms(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is removed here. The next test then
  // refuses a second sign, as in "+-5", and negative lengths such as "-1".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the whole text: "12s" stops at the "s" and yields no duration.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which the finite test removes. 259200 is 72 * 3600
  // seconds, and "3.5" comes out as 3500 ms.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 259200) return std::nullopt;
  return static_cast<uint64_t>(std::round(seconds * 1000.0));
}

// Quotes are removed from each end independently, so an unpaired quote goes too. Quotes inside the
// text stay.
std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// Follows links, so a dangling link counts as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<RadioPlaylistImport> parse_radio_playlist(std::string_view text, std::string_view encoding,
                                                 const std::string& base_folder) {
  RadioPlaylistImport out;
  out.encoding = std::string(encoding);
  // The title and duration of an #EXTINF line wait here for the next entry line. Blank lines and
  // other lines starting with "#" leave them waiting.
  std::optional<std::string> label;
  std::optional<uint64_t> duration;
  uint64_t number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (number == kRadioPlaylistLineLimit)
      return Result<RadioPlaylistImport>::error("В плейлисте больше 50 000 строк.");
    ++number;
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    if (line.size() > kRadioPlaylistLineBytes)
      return Result<RadioPlaylistImport>::error("Слишком длинная строка " + std::to_string(number) + ".");
    // Only the bare header is skipped; one with attributes after it goes on to the "#" branch and
    // becomes an issue.
    if (equal_ignoring_ascii_case(line, "#EXTM3U")) continue;
    if (starts_with(line, "#EXTINF:")) {
      const std::string_view rest = line.substr(8);
      // Only the first comma separates, so commas in the title survive: "#EXTINF:215,One, Two"
      // gives 215000 ms and "One, Two". Without a comma the whole rest is the title and there is
      // no duration.
      const size_t comma = rest.find(',');
      const std::string title = collect_text_chars(
          trim_white_space(comma == std::string_view::npos ? rest : rest.substr(comma + 1)), kTextLimit);
      label = title.empty() ? std::nullopt : std::optional<std::string>(title);
      duration = comma == std::string_view::npos ? std::nullopt : duration_ms(trim_white_space(rest.substr(0, comma)));
      continue;
    }
    if (line.front() == '#') {
      out.issues.push_back(RadioPlaylistIssue{number, collect_text_chars(line, kTextLimit), kExtraFieldReason});
      continue;
    }

    const std::string entry = strip_quotes(line);
    // Set by the branches with a fixed reason, which share the single push after the chain. It
    // stays null when an entry was added or an issue was already pushed.
    const char* reason = nullptr;
    std::string resolved;
    std::string canonical_text;
    // Must come before the general ".command" test, which would otherwise turn the stop marker
    // into an unsupported command. The marker keeps its title but carries no duration.
    if (equal_ignoring_ascii_case(entry, "stop.command")) {
      out.entries.push_back(RadioPlaylistEntry{RadioEntryKind::Stop, std::nullopt, label, std::nullopt, number});
    } else if (entry.size() > 7 && ends_with_ci(entry, ".command")) {
      reason = kCommandReason;
    } else if (entry.find("://") != std::string::npos || starts_with(entry, "\\\\") || starts_with(entry, "//")) {
      reason = kNetworkReason;
    } else if (has_control_char(entry)) {
      reason = kBadCharsReason;
    } else if (entry.size() >= 2 && (entry[0] == '\\' || entry[0] == '/') && (entry[1] == '\\' || entry[1] == '/')) {
      reason = kSpecialPathReason;  // a device namespace or UNC prefix however its slashes are written
    } else {
      // The entry is record text; the name it stands for may hold bytes that are not UTF-8.
      resolved = (std::filesystem::path(base_folder) / std::filesystem::path(text_to_path(entry))).string();
      if (!is_import_extension(resolved)) {
        reason = kNotAudioReason;
      } else if (!exists(resolved)) {
        reason = kMissingReason;
      } else if (auto canonical = canonical_path(resolved)) {
        out.entries.push_back(
            RadioPlaylistEntry{RadioEntryKind::Track, path_to_text(*canonical), label, duration, number});
      } else {
        // errno is read straight after canonical_path fails, since later calls may overwrite it.
        // This reason is built at run time, so the issue is pushed here and not through `reason`.
        const std::string why = "Файл недоступен: " + os_error_text(errno);
        out.issues.push_back(RadioPlaylistIssue{number, collect_text_chars(entry, kTextLimit), why});
      }
    }
    if (reason != nullptr)
      out.issues.push_back(RadioPlaylistIssue{number, collect_text_chars(entry, kTextLimit), reason});
    // Cleared even when the line became an issue, so its title and length do not pass to the next
    // track.
    label.reset();
    duration.reset();
  }
  return out;
}

Result<RadioPlaylistImport> read_playlist_text(const std::string& text_path) {
  const std::string path = text_to_path(text_path);
  std::string_view ext;
  const bool has_ext = path_extension(path, ext);
  const bool m3u8 = has_ext && equal_ignoring_ascii_case(ext, "m3u8");
  // The two extensions are told apart because m3u8 promises UTF-8, while m3u may fall back to
  // windows-1251 below.
  if (!m3u8 && !(has_ext && equal_ignoring_ascii_case(ext, "m3u")))
    return Result<RadioPlaylistImport>::error("Выберите M3U или M3U8, сохранённый из RadioBOSS.");
  FileRead file = read_file_capped(path, kRadioPlaylistSizeLimit);
  if (file.failure == FileRead::Failure::Open)
    return Result<RadioPlaylistImport>::error("Не удалось открыть плейлист: " + file.error);
  if (file.failure == FileRead::Failure::Read)
    return Result<RadioPlaylistImport>::error("Не удалось прочитать плейлист: " + file.error);
  if (file.bytes.size() > kRadioPlaylistSizeLimit) return Result<RadioPlaylistImport>::error("Плейлист больше 8 МБ.");
  const std::string& bytes = file.bytes;
  // These are the two UTF-16 byte order marks. Neither is valid UTF-8, so without this test an
  // .m3u in UTF-16 would be decoded as windows-1251 into nonsense.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    return Result<RadioPlaylistImport>::error(
        "Пересохраните плейлист в RadioBOSS как M3U8 (UTF-8): UTF-16 не поддерживается.");

  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::string text;
  const char* label = kUtf8Label;
  // Content decides before the extension: an .m3u holding valid UTF-8, plain ASCII included, is
  // taken as UTF-8.
  if (is_valid_utf8(bytes)) {
    std::string_view rest = bytes;
    while (starts_with(rest, kMark)) rest.remove_prefix(kMark.size());
    text = std::string(rest);
  } else if (m3u8) {
    return Result<RadioPlaylistImport>::error("Повреждён UTF-8 в M3U8. Пересохраните плейлист в RadioBOSS.");
  } else {
    // Every byte maps to some character in windows-1251, so decoding cannot confirm the choice;
    // the label tells the user it is an assumption.
    label = kWindows1251Label;
    if (starts_with(bytes, kMark)) {
      // A UTF-8 mark decides the encoding: the rest must then be UTF-8.
      const std::string_view rest = std::string_view(bytes).substr(kMark.size());
      if (!is_valid_utf8(rest))
        return Result<RadioPlaylistImport>::error(
            "Не удалось прочитать кодировку. Сохраните плейлист как M3U8 (UTF-8).");
      text = std::string(rest);
    } else {
      text = decode_windows1251(bytes);
    }
  }

  std::string base = std::filesystem::path(path).parent_path().string();
  // A playlist named without a folder has its relative lines joined to the working directory.
  if (base.empty()) base = ".";
  Result<RadioPlaylistImport> parsed = parse_radio_playlist(text, label, base);
  if (!parsed.ok()) return parsed;
  // The suffix goes after the full name: "list.m3u" is paired with "list.m3u.state".
  parsed.value().state_file_present = exists(path + ".state");
  return parsed;
}

}  // namespace vz::media_library
