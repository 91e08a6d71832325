// Import of RadioBOSS playlists: encodings, limits, entries and the issues list.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <filesystem>

#include "media_library/radio_playlist.h"
#include "media_library/windows1251.h"
#include "platform/core/path_text.h"
#include "temp_folder.h"

namespace vz::media_library {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::string error_of(const Result<RadioPlaylistImport>& r) { return r.ok() ? "(no error)" : r.error_text(); }

// The hint is in milliseconds, and the line is that of the path itself, counted from 1, not that
// of the #EXTINF above it.
RadioPlaylistEntry track(const std::string& path, std::optional<std::string> label, std::optional<uint64_t> hint,
                         uint64_t line) {
  return RadioPlaylistEntry{RadioEntryKind::Track, path, std::move(label), hint, line};
}

class RadioImport : public testing::Test {
 protected:
  TempFolder t_;
};

TEST_F(RadioImport, TurnsLinesIntoEntriesAndIssues) {
  const std::string song = t_.put("show/music/song.mp3");
  const std::string other = t_.put("show/other.FLAC");
  const std::string oga = t_.put("show/voice.oga");
  const std::string abs = t_.put("elsewhere/abs.wav");
  t_.put("show/nested.m3u", "song.mp3\n");
  t_.put("show/notes.txt");
  // The numbers at the right are the line numbers that entries and issues must report. Blank lines
  // count, so inserting a line shifts every expectation after it. CRLF and LF endings are mixed on
  // purpose to show that both work within one list.
  const std::string text =
      "#EXTM3U\r\n"                       // 1
      "#EXTINF:215.5,Artist - Title\r\n"  // 2
      "music/song.mp3\r\n"                // 3
      "#EXTINF:-1,Jingle\n"               // 4
      "\"other.FLAC\"\n"                  // 5
      "#EXTINF:300000,Too long\n"         // 6
      "voice.oga\n"                       // 7
      "#EXTINF:Only a title\n"            // 8
      "#EXTINF:12,First\n"                // 9
      "#EXTINF: 1e1 ,  Second  \n"        // 10
      "  " +
      abs +
      "  \n"                               // 11
      "\n"                                 // 12
      "#EXTINF:3,Break\n"                  // 13
      "STOP.Command\n"                     // 14
      "#EXTVLCOPT:start-time=10\n"         // 15
      "#EXTINF:4,Lost label\n"             // 16
      "https://stream.example/live.mp3\n"  // 17
      "music/song.mp3\n"                   // 18: the label above is not inherited
      "jingle.command\n"                   // 19
      ".command\n"                         // 20
      "\\\\server\\share\\a.mp3\n"         // 21
      "//server/share/a.mp3\n"             // 22
      "\\/device/a.mp3\n"                  // 23
      "bad\x01name.mp3\n"                  // 24
      "nested.m3u\n"                       // 25
      "notes.txt\n"                        // 26
      "gone.mp3\n"                         // 27
      "#extm3u\n"                          // 28
      "#EXTINF:5,Pending at the end";      // 29
  const std::string list = t_.put("show/show.m3u8", text);
  auto r = read_playlist_text(list);
  ASSERT_TRUE(r.ok()) << r.error_text();
  const RadioPlaylistImport& got = r.value();
  EXPECT_FALSE(got.state_file_present);
  EXPECT_EQ(got.encoding, "UTF-8");
  // 215.5 s gives 215500 ms and "1e1" gives 10000. The durations -1 and 300000 are dropped but
  // their titles stay. Of the three #EXTINF lines in a row the last one wins, so abs is labelled
  // "Second". The stop keeps its title but not its 3 s. voice.oga is taken here although
  // is_audio_extension refuses .oga.
  const std::vector<RadioPlaylistEntry> entries = {
      track(song, "Artist - Title", 215500, 3),
      track(other, "Jingle", std::nullopt, 5),
      track(oga, "Too long", std::nullopt, 7),
      track(abs, "Second", 10000, 11),
      RadioPlaylistEntry{RadioEntryKind::Stop, std::nullopt, "Break", std::nullopt, 14},
      track(song, std::nullopt, std::nullopt, 18),
  };
  EXPECT_EQ(got.entries, entries);
  // Issues come in line order and carry the line's text. nested.m3u exists on disk and is still
  // refused, by its type. The second #EXTM3U, in lower case, and the #EXTINF left over at the end
  // raise no issue.
  const std::vector<RadioPlaylistIssue> issues = {
      {15, "#EXTVLCOPT:start-time=10", "Дополнительное поле не перенесено; проверьте переходы и параметры вручную."},
      {17, "https://stream.example/live.mp3", "Сетевой адрес/UNC не импортирован. Используйте локальные аудиофайлы."},
      {19, "jingle.command", "Команда RadioBOSS не поддерживается и не будет выполнена."},
      {20, ".command", "Команда RadioBOSS не поддерживается и не будет выполнена."},
      {21, "\\\\server\\share\\a.mp3", "Сетевой адрес/UNC не импортирован. Используйте локальные аудиофайлы."},
      {22, "//server/share/a.mp3", "Сетевой адрес/UNC не импортирован. Используйте локальные аудиофайлы."},
      {23, "\\/device/a.mp3", "Специальный путь Windows не поддерживается."},
      {24, "bad\x01name.mp3", "Недопустимые символы пути."},
      {25, "nested.m3u", "Не аудиофайл поддерживаемого формата; вложенные плейлисты не раскрываются."},
      {26, "notes.txt", "Не аудиофайл поддерживаемого формата; вложенные плейлисты не раскрываются."},
      {27, "gone.mp3", "Файл не найден. Возможно, музыка находится на другом диске."},
  };
  EXPECT_EQ(got.issues, issues);
}

// An entry in the studio's text form of a name (bytes that are not UTF-8 carried as U+EF80..U+EFFF)
// reaches the file of that name, and the entry's path is that same text.
TEST_F(RadioImport, AnEntryInTheTextFormOfANameReachesItsFile) {
  const std::string native = t_.put("show/\xCF\xE5\xF1\xED\xFF.mp3");  // "Песня.mp3" named in Windows-1251
  // The raw name is not valid UTF-8 and could not stand in an M3U8, which must be UTF-8
  // throughout; its text form can.
  const std::string entry = path_to_text("\xCF\xE5\xF1\xED\xFF.mp3");
  // Guards the test itself: if the conversion left the name unchanged, the checks below would
  // prove nothing about it.
  ASSERT_NE(entry, "\xCF\xE5\xF1\xED\xFF.mp3");
  const std::string playlist = t_.put("show/list.m3u8", "#EXTINF:3,Песня\n" + entry + "\n");
  const auto r = read_playlist_text(path_to_text(playlist));
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_TRUE(r.value().issues.empty()) << (r.value().issues.empty() ? "" : r.value().issues[0].reason);
  ASSERT_EQ(r.value().entries.size(), 1u);
  EXPECT_EQ(r.value().entries[0].path, path_to_text(fs::canonical(native).string()));
  // The way back: the text stored in the entry must lead to the exact bytes of the file's name on
  // disk.
  EXPECT_EQ(text_to_path(*r.value().entries[0].path), fs::canonical(native).string());
}

TEST_F(RadioImport, AnEntryWithoutATitleAfterAnEmptyOneHasNoLabel) {
  const std::string song = t_.put("a.mp3");
  // The second #EXTINF replaces the first as a whole, including its title. An empty title
  // therefore means no label and does not fall back to "Title", while the 2 s still become 2000.
  auto r = parse_radio_playlist("#EXTINF:1,Title\n#EXTINF:2,\na.mp3\n", "UTF-8", t_.path());
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value().entries, (std::vector<RadioPlaylistEntry>{track(song, std::nullopt, 2000, 3)}));
}

TEST_F(RadioImport, CutsLabelsAndIssueValuesToFiveHundredTwelveCharacters) {
  const std::string song = t_.put("a.mp3");
  const std::string title(600, 'x');
  std::string cyrillic;
  // "ж" takes two bytes in UTF-8, so 600 letters are 1200 bytes and a limit counted in bytes would
  // show up as a shorter text.
  for (int i = 0; i < 600; ++i) cyrillic += "ж";
  auto r = parse_radio_playlist("#EXTINF:1," + title + "\na.mp3\n#" + cyrillic + "\n", "UTF-8", t_.path());
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value().entries.at(0).label, std::string(512, 'x'));
  // The "#" is one of the 512 characters, which leaves 511 letters of two bytes each: 1 + 1022 =
  // 1023 bytes.
  EXPECT_EQ(r.value().issues.at(0).value, "#" + cyrillic.substr(0, 511 * 2));
}

TEST_F(RadioImport, DecidesTheEncoding) {
  t_.put("Песня.mp3");
  const std::string song = t_.path("Песня.mp3");
  const std::string cp1251_line = "\xCF\xE5\xF1\xED\xFF.mp3\r\n";  // "Песня.mp3"
  struct Case {
    std::string name;
    std::string bytes;
    std::string outcome;  // the label, or the error
  };
  // The extension and the byte order mark decide together. The same Windows-1251 bytes are guessed
  // as such in .m3u, are an error in .m3u8, and are an error in .m3u too once a UTF-8 mark
  // precedes them. UTF-16 is known by its two-byte mark, so a lone \xFF still falls to the guess.
  // The length 6 keeps the NUL bytes in the UTF-16 samples.
  const std::vector<Case> cases = {
      {"bom.m3u8", "\xEF\xBB\xBFПесня.mp3\n", "UTF-8"},
      {"bom.m3u", "\xEF\xBB\xBF\xEF\xBB\xBFПесня.mp3\n", "UTF-8"},
      {"plain.M3U", "Песня.mp3", "UTF-8"},
      {"cp1251.m3u", cp1251_line, "Windows-1251 (предположение; для других языков используйте M3U8)"},
      {"cp1251.m3u8", cp1251_line, "Повреждён UTF-8 в M3U8. Пересохраните плейлист в RadioBOSS."},
      {"bom-cp1251.m3u", "\xEF\xBB\xBF" + cp1251_line,
       "Не удалось прочитать кодировку. Сохраните плейлист как M3U8 (UTF-8)."},
      {"utf16le.m3u8", std::string("\xFF\xFEP\0.\0", 6),
       "Пересохраните плейлист в RadioBOSS как M3U8 (UTF-8): UTF-16 не поддерживается."},
      {"utf16be.m3u", std::string("\xFE\xFF\0P\0.", 6),
       "Пересохраните плейлист в RadioBOSS как M3U8 (UTF-8): UTF-16 не поддерживается."},
      {"one-byte.m3u", "\xFF", "Windows-1251 (предположение; для других языков используйте M3U8)"},
      {"empty.m3u8", "", "UTF-8"},
  };
  for (const Case& c : cases) {
    auto r = read_playlist_text(t_.put(c.name, c.bytes));
    EXPECT_EQ(r.ok() ? r.value().encoding : r.error_text(), c.outcome) << c.name;
    // The two files excluded here name no song, so for them only the encoding label is checked.
    if (r.ok() && c.name != "one-byte.m3u" && c.name != "empty.m3u8") {
      ASSERT_EQ(r.value().entries.size(), 1u) << c.name;
      EXPECT_EQ(r.value().entries[0].path, song) << c.name;
      EXPECT_TRUE(r.value().issues.empty()) << c.name;
    }
  }
}

TEST_F(RadioImport, RefusesOtherFilesWithItsTexts) {
  fs::create_directory(t_.path("folder.m3u8"));
  ASSERT_EQ(::mkfifo(t_.path("pipe.m3u").c_str(), 0600), 0);
  {
    // The surrounding block closes the stream, so the last byte is on disk before the importer
    // looks at the file.
    std::ofstream big(t_.path("big.m3u8"), std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kRadioPlaylistSizeLimit));
    big.put('\n');
  }
  // The name is judged before the file is opened. "m3u" and ".m3u" exist and hold a valid line,
  // but neither has an extension; none.m3u passes that check and fails only at the open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {t_.put("list.txt", "a.mp3"), "Выберите M3U или M3U8, сохранённый из RadioBOSS."},
      {t_.put("m3u", "a.mp3"), "Выберите M3U или M3U8, сохранённый из RadioBOSS."},
      {t_.put(".m3u", "a.mp3"), "Выберите M3U или M3U8, сохранённый из RadioBOSS."},
      {t_.path("none.m3u"), "Не удалось открыть плейлист: No such file or directory (os error 2)"},
      {t_.path("folder.m3u8"), "Не удалось прочитать плейлист: Is a directory (os error 21)"},
      {t_.path("pipe.m3u"), "Не удалось прочитать плейлист: not a regular file"},
      {t_.path("big.m3u8"), "Плейлист больше 8 МБ."},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(error_of(read_playlist_text(path)), error) << path;
  std::string exactly(kRadioPlaylistSizeLimit - 1, '#');
  exactly += '\n';
  auto full = read_playlist_text(t_.put("exactly.m3u8", exactly));  // 8 MiB exactly: read, one over-long line
  EXPECT_EQ(error_of(full), "Слишком длинная строка 1.");
}

TEST_F(RadioImport, LineCountAndLineLengthLimits) {
  // One line feed per allowed line. The last one ends a line and does not begin another, so this
  // text is exactly at the limit.
  std::string lines(kRadioPlaylistLineLimit, '\n');
  EXPECT_TRUE(parse_radio_playlist(lines, "UTF-8", t_.path()).ok());
  // One line feed fewer, plus a last line without an end: 49 999 + 1 = 50 000 lines, still
  // allowed. Adding "x" to the full text below makes it 50 001.
  EXPECT_TRUE(parse_radio_playlist(lines.substr(1) + "#EXTM3U", "UTF-8", t_.path()).ok());
  EXPECT_EQ(error_of(parse_radio_playlist(lines + "\n", "UTF-8", t_.path())), "В плейлисте больше 50 000 строк.");
  EXPECT_EQ(error_of(parse_radio_playlist(lines + "x", "UTF-8", t_.path())), "В плейлисте больше 50 000 строк.");
  EXPECT_EQ(error_of(parse_radio_playlist(std::string(40000, '\r') + "\n", "UTF-8", t_.path())), "(no error)");

  const std::string longest(kRadioPlaylistLineBytes, 'a');
  // The length is measured after trimming: the three spaces on each side would otherwise push the
  // line over the limit. It yields one issue, since it names no audio file, and the value is cut
  // to 512.
  auto fits = parse_radio_playlist("#EXTM3U\n\n   " + longest + "   \n", "UTF-8", t_.path());
  ASSERT_TRUE(fits.ok()) << fits.error_text();
  EXPECT_EQ(fits.value().issues.size(), 1u);
  EXPECT_EQ(fits.value().issues[0].value.size(), 512u);
  // A single byte more is refused. The number 3 shows that the empty second line was counted.
  EXPECT_EQ(error_of(parse_radio_playlist("#EXTM3U\n\n" + longest + "a\n", "UTF-8", t_.path())),
            "Слишком длинная строка 3.");
}

TEST_F(RadioImport, ReportsTheStateFileBesideThePlaylist) {
  const std::string list = t_.put("show.m3u8", "#EXTM3U\n");
  EXPECT_FALSE(read_playlist_text(list).value().state_file_present);
  // The name is the playlist's full file name plus ".state", extension included. Only its presence
  // matters here; the content is arbitrary.
  t_.put("show.m3u8.state", "binary state");
  EXPECT_TRUE(read_playlist_text(list).value().state_file_present);
}

TEST_F(RadioImport, AZeroByteOrHugeLinedPlaylistNeverCrashes) {
  auto empty = read_playlist_text(t_.put("empty.m3u"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().entries.empty());
  EXPECT_TRUE(empty.value().issues.empty());
  std::string noise;
  // Repeatable noise: 7919 is odd, so i * 7919 modulo 256 runs through all 256 byte values in
  // every 256 steps, NUL and line feed among them.
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919) % 256);
  auto random = read_playlist_text(t_.put("noise.m3u", noise));
  // Either outcome is fine, but a refusal must carry a text that can be shown to the user.
  EXPECT_TRUE(random.ok() || !random.error_text().empty());
}

TEST(Windows1251, AgreesWithIconvAndMapsEveryByte) {
  iconv_t cd = ::iconv_open("UTF-8", "WINDOWS-1251");
  // iconv_open reports failure as -1 cast to its handle type, not as null.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;  // iconv refuses it; the web's table maps it to U+0098
    char in = static_cast<char>(b);
    char out[8] = {};
    // iconv moves both pointers and reduces both counts, so they are set up anew for each byte.
    // The converted length is then the size of the buffer minus what is left in ol.
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE(::iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(decode_windows1251(std::string(1, in)), std::string(out, sizeof out - ol)) << b;
  }
  ::iconv_close(cd);
  EXPECT_EQ(windows1251_code_point(0x98), U'\u0098');
  EXPECT_EQ(decode_windows1251("\x98"), "\xC2\x98");
  // \xA8 and \xB8 are Ё and ё, which lie outside the unbroken run of the other Russian letters
  // from \xC0 to \xFF and so need entries of their own.
  EXPECT_EQ(decode_windows1251("\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xB8!"), "Привет, Ёё!");
}

}  // namespace
}  // namespace vz::media_library
