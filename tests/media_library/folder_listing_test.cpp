// The file browser's folder listing, the computer's roots and the recursive scan of a music folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "records/text_helpers.h"
#include "media_library/folder_listing.h"
#include "temp_folder.h"

namespace vz::media_library {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Folders get a trailing slash, so one comparison of lists checks order and kind together.
std::vector<std::string> names(const DirectoryListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name + (e.directory ? "/" : ""));
  return out;
}

// Creates empty files named 0 to count - 1 plus the suffix. A second call in the same folder needs
// another suffix, or it would reopen the same files and add none. The assertion leaves only this
// helper, not the test that called it.
void touch_many(const std::string& folder, int count, const char* suffix) {
  for (int i = 0; i < count; ++i) {
    const std::string p = folder + "/" + std::to_string(i) + suffix;
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
  }
}

TEST(FolderListing, FoldersFirstThenAudioFilesByLowerCaseName) {
  TempFolder t;
  const std::string dir = t.folder("Music");
  for (const char* f : {"a.MP3", "B.flac", "c.txt", "x.opus", "y.aif", "z.AIFF", "Ёж.wav", "ёлка.ogg", "ab.m4a", ".mp3",
                        "noext", "v.mp4", "w.aac", "ALAC.M4A"})
    t.put(std::string("Music/") + f);
  t.folder("Music/Zeta");
  t.folder("Music/alpha");
  // A folder is listed whatever its name ends in, while c.txt as a file is left out.
  t.folder("Music/folder.txt");
  fs::create_directory_symlink(t.path("Music/alpha"), t.path("Music/link-to-folder"));
  fs::create_symlink(t.path("Music/a.MP3"), t.path("Music/link.mp3"));
  // A link that leads nowhere is judged by its name: dangling.wav is listed as a file,
  // dangling.txt is not. The pipe below is left out despite its .mp3 ending.
  fs::create_symlink(t.path("Music/gone"), t.path("Music/dangling.wav"));
  fs::create_symlink(t.path("Music/gone"), t.path("Music/dangling.txt"));
  ASSERT_EQ(::mkfifo(t.path("Music/pipe.mp3").c_str(), 0600), 0);

  // The spaces around the path and the trailing slash must go, since the listing is expected to
  // report the plain folder path.
  auto r = list_audio_folder_blocking(" " + dir + "/ ");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const DirectoryListing& l = r.value();
  EXPECT_EQ(names(l), (std::vector<std::string>{"alpha/", "folder.txt/", "link-to-folder/", "Zeta/", "a.MP3", "ab.m4a",
                                                "ALAC.M4A", "B.flac", "dangling.wav", "link.mp3", "v.mp4", "w.aac",
                                                "x.opus", "y.aif", "z.AIFF", "Ёж.wav", "ёлка.ogg"}));
  EXPECT_EQ(l.path, dir);
  EXPECT_EQ(l.parent, t.path());
  EXPECT_FALSE(l.truncated);
  // Entries left out for their type, such as c.txt or the pipe, do not count as skipped.
  EXPECT_EQ(l.skipped, 0u);
  EXPECT_EQ(l.entries[0].path, dir + "/alpha");
  EXPECT_TRUE(l.entries[2].directory);  // a link that leads to a folder
}

TEST(FolderListing, StopsAfterTwentyThousandEntries) {
  TempFolder t;
  const std::string exact = t.folder("exact");
  touch_many(exact, 20000, ".mp3");
  const std::string over = t.folder("over");
  // 19,999 + 2 makes 20,001 entries, one more than the limit.
  touch_many(over, 19999, ".mp3");
  touch_many(over, 2, ".txt");  // every entry counts, audio or not

  auto full = list_audio_folder_blocking(exact);
  ASSERT_TRUE(full.ok()) << full.error_text();
  EXPECT_FALSE(full.value().truncated);
  EXPECT_EQ(full.value().entries.size(), 20000u);

  auto cut = list_audio_folder_blocking(over);
  ASSERT_TRUE(cut.ok()) << cut.error_text();
  EXPECT_TRUE(cut.value().truncated);
  EXPECT_LE(cut.value().entries.size(), 20000u);
  // The order in which the system returns entries is not fixed, so the one cut off may be of
  // either kind: 19,999 audio files remain if it is a .txt, 19,998 if it is an .mp3.
  EXPECT_GE(cut.value().entries.size(), 19998u);
  EXPECT_TRUE(std::is_sorted(cut.value().entries.begin(), cut.value().entries.end(), compare_directory_entries));
}

TEST(FolderListing, RefusesWithItsTexts) {
  TempFolder t;
  const std::string file = t.put("song.mp3");
  // The first three are not absolute paths here, Windows drive forms included. The path ending in
  // a zero byte would name the existing temporary folder if it were cut there, so it must be
  // refused whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Music", "Введите полный путь к папке, например D:\\Музыка"},
      {"D:", "Введите полный путь к папке, например D:\\Музыка"},
      {"D:\\Музыка", "Введите полный путь к папке, например D:\\Музыка"},
      {t.path("gone"), "Папка недоступна: проверьте путь, подключение диска и права доступа"},
      {t.path() + std::string(1, '\0'), "Папка недоступна: проверьте путь, подключение диска и права доступа"},
      {file, "Не удалось открыть папку: нет доступа или диск отключён"},
  };
  for (const auto& [path, error] : cases) {
    auto r = list_audio_folder_blocking(path);
    EXPECT_FALSE(r.ok()) << path;
    // The expectation above does not stop the test, so the error text is read only when there is
    // an error.
    if (!r.ok()) {
      EXPECT_EQ(r.error_text(), error) << path;
    }
  }
}

TEST(FolderListing, TheRootHasNoParentAndABlankPathListsTheRoots) {
  auto root = list_audio_folder_blocking("/");
  ASSERT_TRUE(root.ok()) << root.error_text();
  // Removing trailing slashes must not turn the root into an empty path, which would list the
  // roots instead.
  EXPECT_EQ(root.value().path, "/");
  EXPECT_EQ(root.value().parent, std::nullopt);
  // No path, an empty one and one of white space alone mean the same; U+3000 is a space outside
  // ASCII, so trimming has to know Unicode white space.
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t\u3000")}) {
    auto r = list_audio_folder_blocking(blank);
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(r.value().path, std::nullopt);
    EXPECT_EQ(r.value().parent, std::nullopt);
    ASSERT_FALSE(r.value().entries.empty());
    EXPECT_EQ(r.value().entries[0], (DirectoryEntry{"/", "/", true}));
  }
}

TEST(DriveList, RootHomeThenMountedVolumesInTableOrder) {
  const std::string mounts =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "40 22 8:17 / /run/media/anna/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "41 22 8:33 / /media/cdrom rw - iso9660 /dev/sr0 ro\n"
      "42 22 8:49 / /mnt rw - ext4 /dev/sdc1 rw\n"
      "43 22 8:50 / /mnt/backup rw - ext4 /dev/sdc2 rw\n"
      "44 22 8:51 / /mediaX rw - ext4 /dev/sdc3 rw\n"
      "45 22 8:52 / /media/cdrom rw - ext4 /dev/sdc4 rw\n"
      "46 22 8:53 / /home/anna/mnt rw - ext4 /dev/sdc5 rw";
  // The mount table is passed in as text, so the result does not depend on the computer running
  // the test. In it \040 is an octal escape for a space. /mediaX merely shares its first letters
  // with /media and is left out, as are /proc and the mount inside the home folder; the second
  // /media/cdrom is dropped as a duplicate.
  DirectoryListing l = drive_list(std::string("/home/anna"), mounts);
  std::vector<std::string> paths;
  for (const auto& e : l.entries) {
    EXPECT_TRUE(e.directory);
    EXPECT_EQ(e.name, e.path);
    paths.push_back(e.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/home/anna", "/run/media/anna/USB STICK", "/media/cdrom", "/mnt",
                                             "/mnt/backup"}));
  EXPECT_EQ(l.path, std::nullopt);
  EXPECT_FALSE(l.truncated);
  EXPECT_EQ(drive_list(std::string("/"), "").entries.size(), 1u);  // a home of "/" is listed once
}

TEST(Scan, CollectsANestedLibraryInLowerCaseOrder) {
  TempFolder t;
  const std::string lib = t.folder("Library");
  std::vector<std::string> expected;
  for (const char* f : {"Library/Artist B/Album/02 b.mp3", "Library/artist a/01.flac",
                        "Library/Artist B/Album/01 A.MP3", "Library/Artist B/cover/x.WAV", "Library/z.ogg",
                        "Library/Ярослав/песня.m4a", "Library/deep/1/2/3/4/5/6/7/8/9/track.aac", "Library/video.mp4"})
    expected.push_back(t.put(f));
  // The scan accepts fewer types than the folder listing: .opus, .aif and .aiff files are listed
  // there but not collected here.
  for (const char* f : {"Library/x.opus", "Library/y.aif", "Library/z.aiff", "Library/cover.jpg", "Library/.mp3"})
    t.put(f);
  // The scan must not follow this link, or track.aac would turn up a second time under
  // Library/again.
  fs::create_directory_symlink(t.path("Library/deep"), t.path("Library/again"));
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return compare_text_ci(a, b); });
  auto r = scan_audio_folder(lib);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), expected);
  // These two fixed ends check the order without relying on the comparison that sorted the
  // expected list. By plain bytes "Artist B" would come before "artist a", as capitals sort first.
  EXPECT_EQ(r.value().front(), t.path("Library/artist a/01.flac"));
  EXPECT_EQ(r.value().back(), t.path("Library/Ярослав/песня.m4a"));
}

TEST(Scan, AFolderThatIsNotThereAnswersItsText) {
  TempFolder t;
  const std::string gone = t.folder("gone");
  fs::remove(gone);
  // An empty path is refused here, although the folder listing answers it with the roots. The zero
  // byte case again names an existing folder if cut short.
  for (const std::string& p : {gone, t.put("file.mp3"), std::string(""), t.path() + std::string(1, '\0')}) {
    auto r = scan_audio_folder(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error_text(), "Выбранная музыкальная папка больше недоступна");
  }
}

}  // namespace
}  // namespace vz::media_library
