// What counts as an audio file, M3U lists, and dropped files and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "media_library/audio_files.h"
#include "media_library/m3u_reader.h"
#include "temp_folder.h"

namespace vz::media_library {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Gives a read that wrongly succeeded a visible text, so the comparison fails with a readable
// difference and error_text() is not asked of a good result.
std::string error_of(const Result<PathList>& r) { return r.ok() ? "(no error)" : r.error_text(); }

TEST(AudioExtension, AcceptsTheSevenExtensionsInAnyAsciiCase) {
  // The extension is what follows the last dot of the last path component, and a name must stand
  // before that dot: ".mp3" has none. A trailing slash is ignored, a dot in a folder name does not
  // count, and a trailing space makes a different extension. One literal is split in two because a
  // "3" directly after \xA0 would be read as part of the hex escape.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/m/a.flac", true},
      {"/m/a.MP3", true},
      {"a.Wav", true},
      {"/m/a.aac", true},
      {"/m/a.m4a", true},
      {"/m/a.OGG", true},
      {"/m/a.mp4", true},
      {"/m/a.b.mp3", true},
      {"/m/a.opus", false},
      {"/m/a.aif", false},
      {"/m/a.aiff", false},
      {"/m/a.oga", false},
      {"/m/.mp3", false},
      {"/m/mp3", false},
      {"/m/a.", false},
      {"/m/a.mp3.txt", false},
      {"/m.mp3/a", false},
      {"/m/a.mp3/", true},
      {"", false},
      {"/m/a.m\xC3\xA0"
       "3",
       false},
      {"/m/a.\xFF", false},
      {"/m/a.mp3 ", false},
      {"/m/\xD0\x96.mp3", true},
  };
  for (const auto& [path, accepted] : cases) EXPECT_EQ(is_audio_extension(path), accepted) << path;
}

TEST(DisplayText, ReplacesInvalidSequences) {
  EXPECT_EQ(display_text("/m/\xD0\x96.mp3"), "/m/\xD0\x96.mp3");
  // \xFF can never occur in UTF-8, and \xD0 opens a two-byte sequence that the dot does not
  // continue. Each becomes one U+FFFD, and the dot survives.
  EXPECT_EQ(display_text("/m/\xFF\xD0.mp3"), "/m/\xEF\xBF\xBD\xEF\xBF\xBD.mp3");
}

class M3u : public testing::Test {
 protected:
  TempFolder t_;
};

TEST_F(M3u, TakesExistingAudioFilesInListOrder) {
  const std::string one = t_.put("music/sub/one.mp3");
  const std::string two = t_.put("music/TWO.FLAC");
  t_.put("music/cover.jpg");
  const std::string abs = t_.put("elsewhere/abs.ogg");
  // A folder with an audio name: the extension alone is not enough for an entry to be taken.
  fs::create_directory(t_.path("music/folder.mp3"));
  const std::string list = t_.put("music/list.m3u8",
                                  "\xEF\xBB\xBFsub/one.mp3\r\n"
                                  "#EXTM3U\n"
                                  "#EXTINF:215,Artist - Title\n"
                                  "http://radio.example/stream.mp3\n"
                                  "   \t \n"
                                  "\n"
                                  "missing.mp3\n"
                                  "cover.jpg\n"
                                  "folder.mp3\n"
                                  "  TWO.FLAC  \r\n"
                                  "../elsewhere/abs.ogg\n" +
                                      abs + "\n" + "\xEF\xBB\xBF\xEF\xBB\xBF./sub/one.mp3");
  auto r = read_m3u(list);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // abs stands twice because the list names it once through "../elsewhere" and once by its full
  // path. The last line, with two byte order marks and no line end, still yields one. Comparing
  // with what put() returned relies on /tmp itself not being a link.
  EXPECT_EQ(r.value(), (PathList{one, two, abs, abs, one}));  // canonical, duplicates kept, no sorting
}

TEST_F(M3u, LinksAndDotsAreResolvedToTheFilesTheyName) {
  const std::string one = t_.put("music/sub/one.mp3");
  // The link targets are relative, so they resolve from the music folder in which the links lie.
  fs::create_directory_symlink("sub", t_.path("music/linked"));
  fs::create_symlink("sub/one.mp3", t_.path("music/alias.mp3"));
  fs::create_symlink("sub/none.mp3", t_.path("music/dangling.mp3"));
  const std::string list = t_.put(
      "music/list.m3u", "linked/one.mp3\nalias.mp3\nsub/../sub/./one.mp3\ndangling.mp3\nlinked/../sub/one.mp3\n");
  auto r = read_m3u(list);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Five lines give four paths: the dangling link is dropped without an error.
  EXPECT_EQ(r.value(), (PathList{one, one, one, one}));
}

TEST_F(M3u, ARelativeListPathUsesTheCurrentFolder) {
  const std::string song = t_.put("here/song.wav");
  t_.put("here/list.m3u", "song.wav\n");
  // The current folder belongs to the whole process. It is restored before the first ASSERT, which
  // could otherwise leave the test early and strand later tests in a folder that is about to be
  // deleted.
  const fs::path before = fs::current_path();
  fs::current_path(t_.path("here"));
  auto r = read_m3u("list.m3u");
  fs::current_path(before);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), PathList{song});
}

TEST_F(M3u, RefusesWhatCannotBeReadAndNeverBlocks) {
  t_.put("cp1251.m3u", "\xCF\xE5\xF1\xED\xFF.mp3\n");  // "Песня.mp3" in Windows-1251
  fs::create_directory(t_.path("folder.m3u"));
  // A pipe without a writer: an ordinary blocking open for reading would wait here forever.
  ASSERT_EQ(::mkfifo(t_.path("pipe.m3u").c_str(), 0600), 0);
  {
    std::ofstream big(t_.path("big.m3u"), std::ios::binary);
    // Seeking to the limit and writing one byte gives a file of limit + 1 bytes without producing
    // 8 MiB of data.
    big.seekp(static_cast<std::streamoff>(kM3uSizeLimit));
    big.put('\n');  // one byte over the limit
  }
  // A folder can be opened but not read, hence the "read" text instead of the "open" one. In the
  // last case the part before the NUL names an existing file; a reader that cut the path there
  // would report bad UTF-8 instead of the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {t_.path("none.m3u"), "Не удалось открыть M3U: No such file or directory (os error 2)"},
      {t_.path("big.m3u"), "Файл M3U слишком большой"},
      {t_.path("cp1251.m3u"), "Не удалось прочитать M3U: stream did not contain valid UTF-8"},
      {t_.path("folder.m3u"), "Не удалось прочитать M3U: Is a directory (os error 21)"},
      {t_.path("pipe.m3u"), "Не удалось прочитать M3U: not a regular file"},
      {t_.path("cp1251.m3u") + std::string(1, '\0') + "x",
       "Не удалось открыть M3U: file name contained an unexpected NUL byte"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(error_of(read_m3u(path)), error) << path;
}

TEST_F(M3u, EmptyAndOddListsAnswerEmptyLists) {
  const std::string song = t_.put("a.mp3");
  // The tail "\na.mp3" is 6 bytes long, so the text comes to exactly kM3uSizeLimit.
  std::string exactly(kM3uSizeLimit - 6, ' ');
  exactly += "\na.mp3";
  // The explicit length 6 keeps the NUL inside the string. a.mp3 exists beside this list, so an
  // entry cut at the NUL would be found; the empty answer shows that it is not cut. The 3 MiB name
  // must likewise be passed over and not fail the whole list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty.m3u", ""},
      {"comments.m3u", "#EXTM3U\n#EXTINF:1,x\nhttps://a/b.mp3\nnowhere.mp3\n"},
      {"huge-line.m3u", std::string(3 << 20, 'x') + ".mp3\n"},
      {"nul.m3u", std::string("a.mp3\0", 6) + "\n"},
  };
  for (const auto& [name, text] : cases) {
    auto r = read_m3u(t_.put(name, text));
    ASSERT_TRUE(r.ok()) << name << ": " << r.error_text();
    EXPECT_TRUE(r.value().empty()) << name;
  }
  auto full = read_m3u(t_.put("exactly.m3u", exactly));  // 8 MiB exactly is still read
  ASSERT_TRUE(full.ok()) << full.error_text();
  EXPECT_EQ(full.value(), PathList{song});
}

class Dropped : public testing::Test {
 protected:
  TempFolder t_;
};

TEST_F(Dropped, FoldersAreWalkedFilesKeptAndTheListOrderedCaseBlind) {
  const std::string lib = t_.folder("Lib");
  const std::string b = t_.put("Lib/b.mp3");
  const std::string a = t_.put("Lib/A.mp3");
  // Sorted after d/deep.M4A because case is ignored: "d" comes before "i". By plain byte values
  // "I" (0x49) would come before "d" (0x64) and the two would swap.
  const std::string inner = t_.put("Lib/c/Inner.flac");
  t_.put("Lib/c/notes.txt");
  t_.put("Lib/c/d/.hidden.mp3x");
  const std::string deep = t_.put("Lib/c/d/deep.M4A");
  fs::create_directory_symlink(t_.path("Other"), t_.path("Lib/linked"));
  t_.put("Other/skipped.mp3");
  // The target is an existing audio file, yet the expected list lacks it: links to files met
  // during the walk are left out too.
  fs::create_symlink(t_.path("Other/skipped.mp3"), t_.path("Lib/link.mp3"));
  const std::string loose = t_.put("loose.OGG");
  // Needs a file system that tells case apart; otherwise this and the next line would write the
  // same file.
  const std::string upper = t_.put("Same.mp3");
  const std::string lower = t_.put("same.mp3");

  auto r = expand_dropped_paths(
      {lib, loose, t_.path("missing.mp3"), t_.put("readme.txt"), t_.path("Lib/linked"), lower, upper, lower});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // A.mp3 before b.mp3; c's files by their full paths; the link to a folder is not walked; same.mp3 and
  // Same.mp3 differ only in ASCII case: the first given stays.
  EXPECT_EQ(r.value(), (PathList{a, b, deep, inner, loose, lower}));
  auto none = expand_dropped_paths({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(Dropped, AnUnreadableSubfolderAnswersOnlyItsError) {
  // mkdtemp creates the folder for its owner only. When the tests run as root, the child is a
  // different user and needs read and execute rights for others to get as far as the locked
  // folder.
  fs::permissions(t_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string lib = t_.folder("Lib");
  t_.put("Lib/a.mp3");
  t_.put("Lib/locked/b.mp3");
  fs::permissions(lib, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // Comes last, since b.mp3 had to be written into the folder first. Root would ignore these
  // permissions, which is why the checks run in a child process without root rights.
  fs::permissions(t_.path("Lib/locked"), fs::perms::none);
  const std::string expected =
      "Не удалось прочитать папку " + t_.path("Lib/locked") + ": Permission denied (os error 13)";
  // A failed EXPECT inside the child would not reach the parent's result, so the verdict travels
  // as the exit status: 0 for the expected error, 1 for anything else.
  EXPECT_EQ(test::run_as_nobody([&] {
              auto r = expand_dropped_paths({lib});
              return !r.ok() && r.error_text() == expected ? 0 : 1;
            }),
            0);
  EXPECT_EQ(test::run_as_nobody([&] {
              PathList list;
              auto r = collect_audio_files(lib, list);
              return !r.ok() && r.error_text() == expected ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace vz::media_library
