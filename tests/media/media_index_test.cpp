#include <algorithm>
#include "media/media_index.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "fixtures.h"
#include "media/file_facts.h"
#include "support/result_text.h"

namespace vz::media {
namespace {

namespace fs = std::filesystem;

class MediaIndex : public testing::Test {
 protected:
  // A small real file and an analysis of it as the user interface would store it.
  AudioAnalysis song(const std::string& name, const std::string& title = "Песня") {
    const std::string path = dir_ / name;
    if (!fs::exists(path)) test::write_bytes(path, "audio of " + name);
    AudioAnalysis a;
    a.path = path;
    a.fileName = name;
    a.title = title;
    a.analysisVersion = 5;
    a.durationMs = 1000;
    a.codec = "MP3";
    a.peaks = std::vector<uint8_t>(96, 7);
    return a;
  }
  std::vector<std::string> paths_in_index() const {
    std::vector<std::string> out;
    for (const auto& [key, entry] : read_media_index(file_).entries) out.push_back(entry.analysis.path);
    return out;
  }
  test::TempDir dir_;
  fs::path file_ = fs::path(dir_ / "data/nested") / kMediaIndexFileName;
};

TEST_F(MediaIndex, StoreAndLookUpByLowerCasePathSizeAndTime) {
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {})), std::nullopt);
  EXPECT_FALSE(fs::exists(file_.parent_path()));

  const AudioAnalysis a = song("Song.mp3"), b = song("other.mp3");
  AudioAnalysis old = song("old.mp3");
  old.analysisVersion = 4;
  AudioAnalysis gone = song("gone.mp3");
  fs::remove(gone.path);
  AudioAnalysis folder = song("x.mp3");
  folder.path = dir_.path;
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {a, b, old, gone, folder})), std::nullopt);
  EXPECT_EQ(read_media_index(file_).entries.size(), 2u);
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
  EXPECT_FALSE(fs::exists(fs::path(file_).replace_extension("json.tmp")));
  EXPECT_FALSE(fs::exists(fs::path(file_).replace_extension("json.bak")));

  const MediaAnalysisIndex index = read_media_index(file_);
  EXPECT_EQ(lookup_media_index(index, {b.path, a.path, b.path, old.path}), (std::vector<AudioAnalysis>{b, a, b}));
  // A second name of the same file that differs only in case shares the entry; a spelling with other
  // separators does not.
  const std::string upper = dir_ / "SONG.MP3";
  ASSERT_EQ(::link(a.path.c_str(), upper.c_str()), 0);
  EXPECT_EQ(media_index_lookup_entry(index, upper), a);
  EXPECT_EQ(media_index_lookup_entry(index, dir_.path + "//Song.mp3"), std::nullopt);
  EXPECT_EQ(media_index_key("/Музыка/ÄBC.MP3"), "/музыка/äbc.mp3");

  // A changed file no longer matches; a store replaces the stale entry.
  test::write_bytes(a.path, "a longer rewritten file");
  EXPECT_EQ(media_index_lookup_entry(read_media_index(file_), a.path), std::nullopt);
  AudioAnalysis renewed = a;
  renewed.title = "Новая";
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {renewed})), std::nullopt);
  EXPECT_EQ(media_index_lookup_entry(read_media_index(file_), a.path), renewed);
  EXPECT_EQ(read_media_index(file_).entries.size(), 2u);
}

TEST_F(MediaIndex, DamagedOrOtherVersionFilesAreReplaced) {
  fs::create_directories(file_.parent_path());
  for (const std::string& damaged :
       {std::string("{\"version\":5,\"entries\":{"), std::string("{\"version\":4,\"entries\":{}}"),
        std::string("{\"version\":5,\"entries\":{}} trailing"), std::string("\xff\xfe"), std::string()}) {
    test::write_bytes(file_, damaged);
    EXPECT_TRUE(read_media_index(file_).entries.empty());
    EXPECT_EQ(read_media_index(file_).version, 5u);
    const AudioAnalysis a = song("a.mp3");
    EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {a})), std::nullopt);
    EXPECT_EQ(paths_in_index(), std::vector<std::string>{a.path});
  }
  // Trailing white space is fine.
  test::write_bytes(file_, test::read_bytes(file_) + " \r\n\t");
  EXPECT_EQ(paths_in_index().size(), 1u);
}

TEST_F(MediaIndex, EightParallelStoresKeepEveryEntry) {
  std::vector<AudioAnalysis> songs;
  for (int i = 0; i < 8; ++i) songs.push_back(song("parallel-" + std::to_string(i) + ".mp3"));
  for (int round = 0; round < 5; ++round) {
    fs::remove(file_);
    std::vector<std::thread> stores;
    std::vector<std::optional<std::string>> results(8);
    for (int i = 0; i < 8; ++i)
      stores.emplace_back(
          [&, i] { results[size_t(i)] = testing_result::failure_of(write_media_index(file_, {songs[size_t(i)]})); });
    for (auto& t : stores) t.join();
    for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(read_media_index(file_).entries.size(), 8u) << "round " << round;
  }
}

TEST_F(MediaIndex, KilledInTheMiddleOfAStoreLeavesTheIndexReadable) {
  std::vector<AudioAnalysis> base;
  for (int i = 0; i < 200; ++i) base.push_back(song("base-" + std::to_string(i) + ".mp3", std::string(2000, 'x')));
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, base)), std::nullopt);
  const AudioAnalysis extra = song("extra.mp3");
  for (int attempt = 0; attempt < 12; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) write_media_index(file_, {extra});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + attempt * 7));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_GE(read_media_index(file_).entries.size(), 200u) << "attempt " << attempt;
  }
  // The next store cleans up whatever the killed one left behind.
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {song("after.mp3")})), std::nullopt);
  // Under load a child may be killed before any of its stores finished, so the extra entry is optional.
  const std::vector<std::string> paths = paths_in_index();
  const bool extra_stored = std::find(paths.begin(), paths.end(), extra.path) != paths.end();
  EXPECT_NE(std::find(paths.begin(), paths.end(), song("after.mp3").path), paths.end());
  EXPECT_EQ(paths.size(), extra_stored ? 202u : 201u);
  EXPECT_FALSE(fs::exists(fs::path(file_).replace_extension("json.bak")));
}

// At the start the temporary file a killed store left goes; the index and other names stay.
TEST_F(MediaIndex, TheStartRemovesTheTemporaryFileAKilledStoreLeft) {
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {song("kept.mp3")})), std::nullopt);
  const fs::path temporary = fs::path(file_).replace_extension("json.tmp");
  const fs::path other = file_.parent_path() / "notes.json.tmp";
  test::write_bytes(temporary, "{\"half");
  test::write_bytes(other, "mine");
  remove_left_index_temporary(file_);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(test::read_bytes(other), "mine");
  EXPECT_EQ(paths_in_index(), std::vector<std::string>{song("kept.mp3").path});
  remove_left_index_temporary(file_);  // nothing left: nothing happens
}

TEST_F(MediaIndex, EntryCapAndSizeLimit) {
  // 50,000 entries of files that no longer exist, then one new store: exactly one entry goes.
  MediaAnalysisIndex big;
  const AudioAnalysis proto = song("proto.mp3");
  for (int i = 0; i < 50000; ++i) {
    AudioAnalysis a = proto;
    a.path = "/nowhere/" + std::to_string(i) + ".mp3";
    big.entries[a.path] = CachedAnalysis{1, 1, a};
  }
  fs::create_directories(file_.parent_path());
  test::write_bytes(file_, serialize_media_analysis_index(big));
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {song("new.mp3")})), std::nullopt);
  EXPECT_EQ(read_media_index(file_).entries.size(), 50000u);

  // An index that would exceed 64 MiB is not written, and the old file stays.
  const std::string before = test::read_bytes(file_);
  AudioAnalysis huge = song("huge.mp3");
  huge.title = std::string(kMediaIndexByteLimit, 'h');
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {huge})),
            "Индекс медиатеки превысил безопасный размер");
  EXPECT_EQ(test::read_bytes(file_), before);
  EXPECT_FALSE(fs::exists(fs::path(file_).replace_extension("json.tmp"))) << "the unfinished file is removed";
  // A file over the limit is not read at all.
  test::write_bytes(file_, before + std::string(kMediaIndexByteLimit, ' '));
  EXPECT_TRUE(read_media_index(file_).entries.empty());
}

// A store writes the file a few megabytes at a time: an index of many entries, their texts of every
// length, comes back whole and unchanged from a store that rewrites it.
TEST_F(MediaIndex, AStoreOfManyEntriesWritesEveryEntryWhole) {
  MediaAnalysisIndex big;
  const AudioAnalysis proto = song("proto.mp3");
  for (int i = 0; i < 20000; ++i) {
    AudioAnalysis a = proto;
    a.path = "/нигде/" + std::to_string(i) + ".mp3";
    a.title = std::string(size_t(i % 997), 'a' + char(i % 26)) + " \"" + std::to_string(i) + "\"";
    big.entries[media_index_key(a.path)] = CachedAnalysis{uint64_t(i), uint64_t(i) * 3, a};
  }
  fs::create_directories(file_.parent_path());
  test::write_bytes(file_, serialize_media_analysis_index(big));
  ASSERT_GT(fs::file_size(file_), size_t(12) << 20);
  const AudioAnalysis added = song("new.mp3");
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {added})), std::nullopt);
  MediaAnalysisIndex read = read_media_index(file_);
  ASSERT_EQ(read.entries.size(), big.entries.size() + 1);
  ASSERT_TRUE(read.entries.contains(media_index_key(added.path)));
  EXPECT_EQ(read.entries[media_index_key(added.path)].analysis, added);
  read.entries.erase(media_index_key(added.path));
  EXPECT_TRUE(read.entries == big.entries);
  EXPECT_FALSE(fs::exists(fs::path(file_).replace_extension("json.tmp")));
}

TEST_F(MediaIndex, LookupsFollowTheFileWhenItChangesBehindThem) {
  const AudioAnalysis a = song("a.mp3"), b = song("b.mp3");
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {a, b})), std::nullopt);
  EXPECT_EQ(lookup_media_index_file(file_, {b.path, a.path, "/nowhere.mp3"}), (std::vector<AudioAnalysis>{b, a}));

  // Another writer replaces the file in place with the same number of bytes: only its time tells.
  MediaAnalysisIndex other = read_media_index(file_);
  AudioAnalysis renamed = b;
  renamed.title = "Пясня";
  other.entries.at(media_index_key(b.path)).analysis = renamed;
  const std::string text = serialize_media_analysis_index(other);
  ASSERT_EQ(text.size(), fs::file_size(file_));
  test::write_bytes(file_, text);
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  EXPECT_EQ(lookup_media_index_file(file_, {b.path}), (std::vector<AudioAnalysis>{renamed}));
  // A store merges into what the file holds now, not into what was read before.
  const AudioAnalysis c = song("c.mp3");
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {c})), std::nullopt);
  EXPECT_EQ(lookup_media_index_file(file_, {a.path, b.path, c.path}), (std::vector<AudioAnalysis>{a, renamed, c}));
  EXPECT_EQ(read_media_index(file_).entries.size(), 3u);

  // Damaged, then removed: nothing is found, as in the file.
  test::write_bytes(file_, "{\"version\":5,\"entries\":{");
  EXPECT_TRUE(lookup_media_index_file(file_, {a.path}).empty());
  fs::remove(file_);
  EXPECT_TRUE(lookup_media_index_file(file_, {a.path}).empty());
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {a})), std::nullopt);
  EXPECT_EQ(lookup_media_index_file(file_, {a.path, c.path}), (std::vector<AudioAnalysis>{a}));

  // A stored file that changed is not answered, from memory or not.
  test::write_bytes(a.path, "longer audio of a.mp3");
  EXPECT_TRUE(lookup_media_index_file(file_, {a.path}).empty());
}

TEST_F(MediaIndex, TheSurplusIsChosenAtRandomNotInPathOrder) {
  MediaAnalysisIndex big;
  const AudioAnalysis proto = song("proto.mp3");
  for (int i = 0; i < 50000; ++i) {
    AudioAnalysis a = proto;
    a.path = "/nowhere/" + std::to_string(100000 + i) + ".mp3";
    big.entries[media_index_key(a.path)] = CachedAnalysis{1, 1, a};
  }
  const std::string start = serialize_media_analysis_index(big);
  std::vector<AudioAnalysis> fresh;
  for (int i = 0; i < 100; ++i) fresh.push_back(song("new" + std::to_string(i) + ".mp3"));
  std::vector<std::set<std::string>> dropped;
  for (int run = 0; run < 2; ++run) {
    fs::create_directories(file_.parent_path());
    test::write_bytes(file_, start);
    ASSERT_EQ(testing_result::failure_of(write_media_index(file_, fresh)), std::nullopt);
    const MediaAnalysisIndex after = read_media_index(file_);
    ASSERT_EQ(after.entries.size(), 50000u);
    std::set<std::string> gone;
    for (const auto& [key, entry] : big.entries)
      if (!after.entries.contains(key)) gone.insert(key);
    for (const auto& a : fresh)
      if (!after.entries.contains(media_index_key(a.path))) gone.insert(media_index_key(a.path));
    EXPECT_EQ(gone.size(), 100u);
    dropped.push_back(gone);
  }
  // Not the first hundred paths, and not the same hundred twice.
  std::set<std::string> first;
  for (auto it = big.entries.begin(); first.size() < 100; ++it) first.insert(it->first);
  EXPECT_NE(dropped[0], first);
  EXPECT_NE(dropped[1], first);
  EXPECT_NE(dropped[0], dropped[1]);
}

TEST_F(MediaIndex, UnwritableFolderAnswersItsText) {
  test::write_bytes(dir_ / "blocker", "a file where the folder should be");
  const fs::path inside = fs::path(dir_ / "blocker/sub") / kMediaIndexFileName;
  const auto err = testing_result::failure_of(write_media_index(inside, {song("a.mp3")}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("Не удалось создать папку индекса медиатеки: ", 0), 0u) << *err;
}

TEST_F(MediaIndex, ATemporaryFileThatCannotBeWrittenKeepsTheIndex) {
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {song("a.mp3")})), std::nullopt);
  const std::string before = test::read_bytes(file_);
  fs::create_directory(fs::path(file_).replace_extension("json.tmp"));  // a folder where the temporary goes
  const auto err = testing_result::failure_of(write_media_index(file_, {song("b.mp3")}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("Не удалось записать временный индекс медиатеки: ", 0), 0u) << *err;
  EXPECT_GT(err->size(), std::string("Не удалось записать временный индекс медиатеки: ").size()) << "with the reason";
  EXPECT_EQ(test::read_bytes(file_), before);
}

// A store that fails leaves the lookups answering what the file holds: neither its new entries nor the
// ones it would have replaced or dropped show.
TEST_F(MediaIndex, AFailedStoreLeavesTheLookupsAsTheFileIs) {
  const AudioAnalysis a = song("a.mp3");
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {a})), std::nullopt);
  ASSERT_EQ(lookup_media_index_file(file_, {a.path}), std::vector<AudioAnalysis>{a});
  AudioAnalysis renewed = a;
  renewed.title = "Новая";
  const fs::path temporary = fs::path(file_).replace_extension("json.tmp");
  fs::create_directory(temporary);
  EXPECT_TRUE(write_media_index(file_, {renewed, song("b.mp3")})
                  .error_text()
                  .starts_with("Не удалось записать временный индекс медиатеки: "));
  EXPECT_EQ(lookup_media_index_file(file_, {a.path, song("b.mp3").path}), std::vector<AudioAnalysis>{a});
  fs::remove(temporary);

  AudioAnalysis huge = song("huge.mp3");
  huge.title = std::string(kMediaIndexByteLimit, 'h');
  EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {renewed, huge})),
            "Индекс медиатеки превысил безопасный размер");
  EXPECT_EQ(lookup_media_index_file(file_, {a.path, huge.path}), std::vector<AudioAnalysis>{a});
  // The next store that succeeds writes only its own entries beside the file's.
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {song("c.mp3")})), std::nullopt);
  EXPECT_EQ(paths_in_index().size(), 2u);
  EXPECT_EQ(lookup_media_index_file(file_, {a.path, song("c.mp3").path}),
            (std::vector<AudioAnalysis>{a, song("c.mp3")}));
}

// Another studio process (one run after this one, with the same profile) stores into the index: this
// process, whose entries are in memory, answers from the file that process wrote and keeps its entries
// when it stores again.
TEST_F(MediaIndex, AnotherProcessesStoreIsSeen) {
  const AudioAnalysis a = song("a.mp3"), b = song("b.mp3"), c = song("c.mp3");
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {a})), std::nullopt);
  ASSERT_EQ(lookup_media_index_file(file_, {a.path, b.path}), std::vector<AudioAnalysis>{a});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_media_index(file_, {b}) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lookup_media_index_file(file_, {a.path, b.path}), (std::vector<AudioAnalysis>{a, b}));
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, {c})), std::nullopt);
  EXPECT_EQ(paths_in_index().size(), 3u);
}

// Lookups that run while stores rewrite a large index answer every entry the index holds, the ones the
// stores are adding as soon as they were added.
TEST_F(MediaIndex, LookupsDuringStoresAnswerEveryEntry) {
  std::vector<AudioAnalysis> base;
  for (int i = 0; i < 3000; ++i) base.push_back(song("base-" + std::to_string(i) + ".mp3"));
  ASSERT_EQ(testing_result::failure_of(write_media_index(file_, base)), std::nullopt);
  std::vector<std::string> asked;
  for (size_t i = 0; i < base.size(); i += 60) asked.push_back(base[i].path);
  std::vector<AudioAnalysis> added;
  for (int i = 0; i < 20; ++i) added.push_back(song("added-" + std::to_string(i) + ".mp3"));
  std::atomic<int> stored{0};
  std::atomic<bool> done{false};
  std::atomic<int> lookups{0}, short_answers{0};
  std::thread reader([&] {
    while (!done) {
      const int before = stored.load();
      std::vector<std::string> paths = asked;
      for (int i = 0; i < before; ++i) paths.push_back(added[size_t(i)].path);
      if (lookup_media_index_file(file_, paths).size() != paths.size()) ++short_answers;
      ++lookups;
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(testing_result::failure_of(write_media_index(file_, {added[size_t(i)]})), std::nullopt);
    stored = i + 1;
  }
  while (lookups < 5) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(short_answers, 0) << "of " << lookups << " lookups";
  EXPECT_EQ(paths_in_index().size(), base.size() + added.size());
}

TEST(FileFacts, SizeAndMillisecondsOfRegularFilesOnly) {
  test::TempDir dir;
  test::write_bytes(dir / "f", "12345");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  EXPECT_EQ(file_size_and_mtime(dir / "f"), (std::pair<uint64_t, uint64_t>{5, 1700000000987ull}));
  EXPECT_EQ(file_size_and_mtime(dir.path), std::nullopt);
  struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), before_1970, 0), 0);
  EXPECT_EQ(file_size_and_mtime(dir / "f"), std::nullopt);
}

}  // namespace
}  // namespace vz::media
