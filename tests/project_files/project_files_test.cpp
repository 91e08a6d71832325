// Project-file and missing-path commands, and the asynchronous frame they run in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include "ipc/async_failures.h"
#include "ipc/dispatcher.h"
#include "ipc/project_file_commands.h"
#include "platform/shell/answer_text.h"
#include "support/result_text.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// Every test works in an empty folder of its own. Several tests rely on that and count the
// folder's entries to show that a save left no temporary file behind.
class ProjectFiles : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char tmpl[] = "/tmp/vz-project-files-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // dir_.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement and
  // can be read at once.
  static void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // Reads the bytes directly and not through the command under test, so a fault in reading cannot
  // hide one in writing. The stream-buffer iterators skip no white space.
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// Success becomes an empty string, so a call that wrongly succeeds shows up as a mismatch in the
// comparison.
std::string error_of(const Result<std::string>& r) { return r.ok() ? "" : r.error_text(); }

TEST_F(ProjectFiles, ReadReturnsTheTextUnchanged) {
  // A byte-order mark, a CRLF and trailing spaces are what a text-minded reader would be likely to
  // change.
  const std::string text = "\xEF\xBB\xBF{\"a\":1}\r\n  ";
  put(path("p.vlvcstudio"), text);
  auto r = read_project_file_task(path("p.vlvcstudio"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), text);  // the byte-order mark stays as U+FEFF, nothing trimmed
  // In the reply the text is a JSON string: quotes and line ends are escaped, while the byte-order
  // mark goes out as its raw bytes.
  EXPECT_EQ(to_reply(r).text, "\"\xEF\xBB\xBF{\\\"a\\\":1}\\r\\n  \"");
}

TEST_F(ProjectFiles, ReadRefusesWithItsTexts) {
  // The byte 0xCF opens a two-byte UTF-8 sequence and 0xF0 cannot continue one, so the text is
  // invalid from its first character.
  put(path("cp1251.txt"), "\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in Windows-1251
  // Linux lets a folder be opened for reading and fails only at the read, so this case has the
  // reading text and not the opening one.
  fs::create_directory(path("folder"));
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : {
           Case{path("nothing-here"), "Не удалось открыть проект: No such file or directory (os error 2)"},
           Case{"", "Не удалось открыть проект: No such file or directory (os error 2)"},
           Case{path("cp1251.txt"), "Не удалось прочитать проект: stream did not contain valid UTF-8"},
           Case{path("folder"), "Не удалось прочитать проект: Is a directory (os error 21)"},
       })
    EXPECT_EQ(error_of(read_project_file_task(c.path)), c.error) << c.path;
}

TEST_F(ProjectFiles, ReadSizeLimitIsInclusiveAndHoldsAHundredThousandItems) {
  // 100,000 library items of some 700 bytes each fit; so does every file of the earlier 16 MiB limit.
  EXPECT_GE(kProjectFileSizeLimit, 100000u * 700u * 3 / 2);
  // One file is exactly at the limit and the other a single byte above it, which pins the
  // comparison as inclusive.
  put(path("limit"), std::string(kProjectFileSizeLimit, 'a'));
  put(path("over"), std::string(kProjectFileSizeLimit + 1, 'a'));
  auto at = read_project_file_task(path("limit"));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at.value().size(), kProjectFileSizeLimit);
  EXPECT_EQ(error_of(read_project_file_task(path("over"))), "Файл проекта слишком большой");
  // One byte more than 16 MiB, a size that the earlier limit turned away.
  put(path("old-limit"), std::string(16777216 + 1, 'b'));
  EXPECT_TRUE(read_project_file_task(path("old-limit")).ok());
}

TEST_F(ProjectFiles, WriteReplacesContentAndReadsBack) {
  const std::string p = path("draft.vlvcdraft");
  // The old content is longer than the new text, so a save that overwrote without truncating would
  // leave a tail of x characters.
  put(p, std::string(10000, 'x'));
  const std::string text = "\xEF\xBB\xBFПлейлист\n#EXTM3U";
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(p, text)), std::nullopt);
  EXPECT_EQ(get(p), text);
  auto r = read_project_file_task(p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), text);
  // An empty text is a valid save: the file remains and becomes empty.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(p, "")), std::nullopt);
  EXPECT_EQ(get(p), "");
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ProjectFiles, WriteIntoAMissingFolderFailsAndCreatesNothing) {
  // The missing parent folders are not created on the way; the check below looks at the topmost of
  // them.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(path("no/such/file.txt"), "x")),
            "Не удалось сохранить проект: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path("no")));
}

TEST_F(ProjectFiles, WriteFollowsALinkToItsTargetAndKeepsTheMode) {
  const std::string target = path("real.txt");
  put(target, "old");
  ::chmod(target.c_str(), 0640);
  // The link is relative, so it has to be resolved against its own folder and not the current
  // directory.
  fs::create_symlink("real.txt", path("link.txt"));
  // Moving a new file over the link's own name would turn the link into a regular file and leave
  // the target old. The save has to find the target first and replace that.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(path("link.txt"), "new")), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_EQ(get(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask removes the file-type bits from the mode. The replacement must take over the 0640 of
  // the old file, not the default mode of a new one.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A link whose target does not exist yet creates the target.
  fs::create_symlink("later.txt", path("dangling.txt"));
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(path("dangling.txt"), "made")), std::nullopt);
  EXPECT_EQ(get(path("later.txt")), "made");
  EXPECT_TRUE(fs::is_symlink(path("dangling.txt")));
}

// A write that fails part-way (here: the file-size limit is hit) must leave the user's file as it was.
TEST_F(ProjectFiles, FailedWriteKeepsThePreviousContent) {
  const std::string p = path("backup.vlvcbackup");
  // The sizes are chosen around the limit of 1000 bytes set below: the 3000 old bytes are already
  // on disk, and the 5000 new ones cannot be written in full.
  const std::string previous(3000, 'p');
  put(p, previous);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns error 27
  // instead, which the command can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // privileges.
  struct rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, so
  // the checks and their output do not run under the 1000-byte limit.
  auto err = testing_result::failure_of(write_project_file_task(p, std::string(5000, 'n')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(err, "Не удалось сохранить проект: File too large (os error 27)");
  EXPECT_EQ(get(p), previous);
  // The partly written temporary file must be gone too, leaving the one original entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ProjectFiles, MissingPathsKeepsWhatIsNotAnExistingFileInOrder) {
  put(path("a.mp3"), "x");
  fs::create_directory(path("folder"));
  fs::create_symlink("a.mp3", path("link.mp3"));
  fs::create_symlink("gone.mp3", path("dangling.mp3"));
  // A folder and an empty path count as missing, and so does a link to nothing, while a link to an
  // existing file counts as present. The missing file is listed twice and must be returned twice.
  const PathList in = {path("a.mp3"),    path("missing.mp3"),  path("folder"),     "",
                       path("link.mp3"), path("dangling.mp3"), path("missing.mp3")};
  EXPECT_EQ(find_missing_paths(in),
            (PathList{path("missing.mp3"), path("folder"), "", path("dangling.mp3"), path("missing.mp3")}));
  EXPECT_EQ(find_missing_paths({}), PathList{});
}

// Puts the read end of a new pipe on standard input, so that /dev/stdin and /proc/self/fd/0 name a pipe
// with no writer that ever ends, the case that blocked forever; restores standard input after.
class PipeOnStdin {
 public:
  // Descriptor 0 is duplicated first so that it can be restored. After dup2 it is the read end
  // itself, so the original descriptor of that end can be closed.
  PipeOnStdin() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    // The write end stays open and unused for the object's lifetime; were it closed, a reader
    // would see the end of the data at once instead of blocking.
    writer_ = fds[1];
  }
  ~PipeOnStdin() {
    ::dup2(saved_, 0);
    ::close(saved_);
    ::close(writer_);
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

TEST_F(ProjectFiles, WhatIsNotARegularFileIsRefusedBeforeAnythingWaitsOnIt) {
  // Opening a fifo normally waits until the other end is opened, which never happens here. The
  // refusal has to come before such an open or without blocking in it.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Lives to the end of the test, so that standard input is restored even when a check returns
  // early.
  PipeOnStdin stdin_pipe;
  // There is no system error number in this text: the refusal is the command's own decision, not a
  // failed call.
  const std::string open_refusal = "Не удалось открыть проект: not a regular file";
  const std::string save_refusal = "Не удалось сохранить проект: not a regular file";
  // The two devices at the end never run out of data, so reading them to the end would not finish.
  for (const std::string& p : {path("fifo"), std::string("/dev/stdin"), std::string("/proc/self/fd/0"),
                               std::string("/dev/zero"), std::string("/dev/urandom")}) {
    EXPECT_EQ(error_of(read_project_file_task(p)), open_refusal) << p;
  }
  for (const std::string& p : {path("fifo"), std::string("/dev/stdin"), std::string("/proc/self/fd/0")})
    EXPECT_EQ(testing_result::failure_of(write_project_file_task(p, "x")), save_refusal) << p;
  fs::create_symlink("fifo", path("link-to-fifo"));
  // The same rule applies to what a link points to, not only to the path as given.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(path("link-to-fifo"), "x")), save_refusal);
  // The save must not have put a regular file in the fifo's place either.
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
}

TEST_F(ProjectFiles, PathsHoldingNulAreRefusedAndNothingIsWritten) {
  put(path("real.json"), "kept");
  // System calls take the path up to the first NUL, which here would be real.json itself. Passed
  // on unchecked, the save would overwrite that file.
  const std::string with_nul = path("real.json") + std::string(1, '\0') + ".bak";
  EXPECT_EQ(error_of(read_project_file_task(with_nul)), "Не удалось открыть проект: Invalid argument (os error 22)");
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(with_nul, "lost")),
            "Не удалось сохранить проект: Invalid argument (os error 22)");
  EXPECT_EQ(get(path("real.json")), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // The path with the NUL is reported as missing although the part before it names an existing
  // file.
  EXPECT_EQ(find_missing_paths({path("real.json"), with_nul}), PathList{with_nul});
}

TEST_F(ProjectFiles, WriteAboveTheSizeLimitIsRefusedAndKeepsThePreviousFile) {
  const std::string p = path("show.vlvcstudio");
  put(p, "previous");
  // An oversized text is refused with the same words as an oversized read, and the old file is
  // untouched.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(p, std::string(kProjectFileSizeLimit + 1, 'a'))),
            "Файл проекта слишком большой");
  EXPECT_EQ(get(p), "previous");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // What is written at the limit reads back.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(p, std::string(kProjectFileSizeLimit, 'a'))),
            std::nullopt);
  // Saving and reading share one inclusive limit; a looser one for saving would produce files that
  // could not be opened again.
  auto back = read_project_file_task(p);
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(back.value().size(), kProjectFileSizeLimit);
}

// --- through the dispatcher

class AsyncFrame : public ProjectFiles {
 protected:
  // Dispatches one call without waiting: its reply is the future's value.
  std::future<Reply> send(const CommandTable& table, const std::string& name, Json args) {
    // The callback shares ownership of the promise, so a reply may arrive after this function has
    // returned, or even after the caller has stopped waiting.
    auto done = std::make_shared<std::promise<Reply>>();
    auto answer = done->get_future();
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app_;
    c.respond = [done](Reply r) { done->set_value(std::move(r)); };
    // This confirms only that the command was found and taken on; its result comes through the
    // future.
    EXPECT_TRUE(dispatch_with(table, std::move(c))) << name;
    return answer;
  }
  std::future<Reply> send(const std::string& name, Json args) { return send(table(), name, std::move(args)); }
  Reply call(const CommandTable& table, const std::string& name, Json args) {
    auto answer = send(table, name, std::move(args));
    // A missing reply becomes a recorded failure and an error reply. Calling get() here would
    // block the whole run.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return reply_error("no answer");
    }
    return answer.get();
  }
  Reply call(const std::string& name, Json args) { return call(table(), name, std::move(args)); }
  static const CommandTable& table() {
    // Built once, on first use, with nothing but the project-file commands in it, so these tests
    // do not depend on other registrations.
    static const CommandTable t = [] {
      CommandTable t;
      register_project_file_commands(t);
      return t;
    }();
    return t;
  }

  AppContext app_;
};

TEST_F(AsyncFrame, CommandsAnswerTheirValuesAndErrors) {
  const std::string p = path("p.txt");
  // The contents hold a non-ASCII letter, a quote and a line end, so the read below shows that
  // escaping undoes itself on the way back.
  Reply w = call("write_project_file", {{"path", p}, {"contents", "Ж\"\n"}});
  EXPECT_TRUE(w.ok) << w.text;
  EXPECT_EQ(w.text, "null");
  Reply r = call("read_project_file", {{"path", p}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"("Ж\"\n")");
  // The file just written is named twice and is dropped both times, which leaves only the path
  // that does not exist.
  Reply m = call("missing_audio_paths", {{"paths", {p, path("x"), p}}});
  EXPECT_TRUE(m.ok);
  EXPECT_EQ(m.text, "[\"" + path("x") + "\"]");
  EXPECT_EQ(call("missing_audio_paths", {{"paths", Json::array()}}).text, "[]");
  Reply bad = call("read_project_file", {{"path", path("none")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "Не удалось открыть проект: No such file or directory (os error 2)");  // no prefix
}

TEST_F(AsyncFrame, ArgumentsAreRefusedBeforeAnyWork) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const std::string p = path("untouched.txt");
  // Where both arguments are wrong, `path` is the one reported. A bad element in a list is
  // reported under the name of the whole argument, here the null inside `paths`.
  const std::vector<Case> cases = {
      {"read_project_file", Json::object(),
       "invalid args `path` for command `read_project_file`: command read_project_file missing required key path"},
      {"read_project_file",
       {{"path", 5}},
       "invalid args `path` for command `read_project_file`: invalid type: integer `5`, expected a string"},
      {"write_project_file",
       {{"path", p}},
       "invalid args `contents` for command `write_project_file`: command write_project_file missing required key "
       "contents"},
      {"write_project_file",
       {{"path", 1}, {"contents", 2}},
       "invalid args `path` for command `write_project_file`: invalid type: integer `1`, expected a string"},
      {"missing_audio_paths",
       {{"paths", "a"}},
       "invalid args `paths` for command `missing_audio_paths`: invalid type: string \"a\", expected a sequence"},
      {"missing_audio_paths",
       {{"paths", {"a", nullptr}}},
       "invalid args `paths` for command `missing_audio_paths`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error);
  }
  // The write cases named this path or an invalid one, and no file may have come of it.
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(AsyncFrame, ManyCallsAtOnceAreEachAnswered) {
  std::vector<std::future<Reply>> answers;
  // All the promises exist before the first call and the vector does not grow afterwards, so a
  // callback can fill its element by index while others are still being sent.
  auto done = std::make_shared<std::vector<std::promise<Reply>>>(20);
  for (int i = 0; i < 20; ++i) {
    answers.push_back((*done)[static_cast<size_t>(i)].get_future());
    CommandCall c;
    c.name = "write_project_file";
    c.args = {{"path", path("f" + std::to_string(i))}, {"contents", std::to_string(i)}};
    c.app = &app_;
    c.respond = [done, i](Reply r) { (*done)[static_cast<size_t>(i)].set_value(std::move(r)); };
    ASSERT_TRUE(dispatch_with(table(), std::move(c)));
  }
  // The waits follow the order of sending, not of finishing, so replies may arrive in any order.
  // Each file must hold its own number, which rules out mixed-up arguments.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(answers[static_cast<size_t>(i)].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answers[static_cast<size_t>(i)].get().ok);
    EXPECT_EQ(get(path("f" + std::to_string(i))), std::to_string(i));
  }
}

// A large save asked first and a small one asked right after: the small one, asked last, is what the
// file holds, both answer as done, and a read after them returns it.
TEST_F(AsyncFrame, SavesOfOneFileLandInTheOrderTheyWereAsked) {
  const std::string p = path("show.vlvcproj");
  // Writing 15 MiB takes much longer than writing a few bytes, so the small save would overtake
  // this one if the two were not kept in order.
  const std::string large(15 * 1024 * 1024, 'L');
  for (int trial = 0; trial < 5; ++trial) {
    const std::string small = "small " + std::to_string(trial);
    std::vector<std::future<Reply>> answers;
    answers.push_back(send("write_project_file", {{"path", p}, {"contents", large}}));
    answers.push_back(send("write_project_file", {{"path", p}, {"contents", small}}));
    std::vector<Reply> replies;
    // The number of replies already held marks where to continue, so the second use waits for the
    // read alone. A fatal check inside a lambda leaves only the lambda, which is why the count is
    // checked again below.
    auto collect = [&] {
      for (size_t i = replies.size(); i < answers.size(); ++i) {
        ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
        replies.push_back(answers[i].get());
      }
    };
    collect();
    // Sent only after both saves have answered; the read that overlaps a save has a test of its
    // own.
    answers.push_back(send("read_project_file", {{"path", p}}));
    collect();
    ASSERT_EQ(replies.size(), 3u);
    // The message is cut to 200 characters because a wrong reply could carry the 15 MiB text.
    EXPECT_TRUE(replies[0].ok && replies[0].text == "null") << replies[0].text.substr(0, 200);
    EXPECT_TRUE(replies[1].ok && replies[1].text == "null") << replies[1].text.substr(0, 200);
    EXPECT_EQ(replies[2].text, "\"" + small + "\"") << "trial " << trial;
    EXPECT_EQ(get(p), small) << "trial " << trial;
    // Nothing of either save is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "trial " << trial;
  }
}

// A read sent right after a save, both at once, returns what the save wrote: the read waits for the save
// even when its own task starts first.
TEST_F(AsyncFrame, AReadSentRightAfterASaveReturnsTheSavedText) {
  const std::string p = path("quick.vlvcproj");
  put(p, "before");
  // Stale reads are counted and not reported one by one, so a timing fault shows how often it
  // happens in 200 tries.
  int stale = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const std::string text = "saved " + std::to_string(trial);
    std::vector<std::future<Reply>> answers;
    // The save and the read are both sent before either is waited for, and the waits below cover
    // both.
    answers.push_back(send("write_project_file", {{"path", p}, {"contents", text}}));
    answers.push_back(send("read_project_file", {{"path", p}}));
    for (auto& a : answers) ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Reply saved = answers[0].get();
    const Reply read = answers[1].get();
    EXPECT_TRUE(saved.ok) << saved.text;
    if (read.text != "\"" + text + "\"") ++stale;
  }
  EXPECT_EQ(stale, 0) << "reads that returned the text before the save, of 200";
  // A save refused before its work does not hold the reads after it.
  Reply refused = call("write_project_file", {{"path", p}});
  EXPECT_FALSE(refused.ok);
  Reply after = call("read_project_file", {{"path", p}});
  // "saved 199" is the text of the last trial. The refused save had no contents, so it neither
  // changed the file nor left anything for this read to wait for.
  EXPECT_EQ(after.text, "\"saved 199\"");
}

// A project's text with every case of JSON escapes and of UTF-8 goes through a save and a read as the
// page sends and receives it: the file holds its very bytes, and the answer, as the frame writes it and
// as a script message carries it to the page, reads back as the very text.
TEST_F(AsyncFrame, ALargeTextWithEveryEscapingCaseComesBackExactly) {
  // The title has quotes, a backslash and a character outside the basic plane, which takes four
  // bytes. U+2028 and U+2029 are legal inside JSON strings, but older JavaScript treats them as
  // line ends, which matters when the answer travels as a script.
  std::string item =
      "  {\n    \"title\": \"Трек \\\"эфир\\\" \\\\ \xF0\x9F\x8E\x99\",\n    \"sep\": \"\xE2\x80\xA8\xE2\x80\xA9\"\n  "
      "},\n";
  // Adds the 32 control characters, NUL among them, which JSON has to escape.
  for (char c = 0; c < 0x20; ++c) item += c;
  item += "\x7F \xEF\xBF\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF / \\u0041\n";
  std::string text = "\xEF\xBB\xBF";
  while (text.size() < 3 * 1024 * 1024) text += item;
  const std::string p = path("every case.vlvcstudio");
  Reply w = call("write_project_file", {{"path", p}, {"contents", text}});
  ASSERT_TRUE(w.ok) << w.text;
  // The file is compared before the reading command runs, so a fault on the way in cannot be
  // cancelled out by one on the way back.
  EXPECT_EQ(get(p), text);
  Reply r = call("read_project_file", {{"path", p}});
  ASSERT_TRUE(r.ok) << r.text.substr(0, 200);
  EXPECT_EQ(Json::parse(r.text).get<std::string>(), text);
  // The wire form is a JSON object with the answer under "ok", so one parse must give the text
  // back.
  const std::string script = script_answer_wire(true, r.text);
  EXPECT_EQ(Json::parse(script).at("ok").get<std::string>(), text);
}

// Temporary files of a killed save are removed by the next save of that file: only our own names, and
// not those of a process that still runs.
TEST_F(ProjectFiles, TheNextSaveRemovesWhatAKilledSaveLeft) {
  // The child exists only to supply a process id that was real and is now free.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit leaves without the test program's exit handlers and without flushing buffers copied from
  // the parent.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process id and would look alive.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a process that no longer runs
  const std::string dead = std::to_string(child);
  // The parent is a process other than this one that can be expected to be running throughout.
  const std::string live = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  // A name of ours is a dot, the file's name, ".vz-save-", a process id and two numbers. The last
  // entry has the id of this running process and must still go, so a live id alone does not
  // protect a file when it is our own.
  const std::vector<std::string> removed = {".show.txt.vz-save-" + dead + "-123456-0",
                                            ".show.txt.vz-save-" + dead + "-1-17",
                                            ".show.txt.vz-save-" + self + "-9-9"};  // no save of ours under way
  // Each name breaks one condition: a live process, another target file, words or a third number
  // after the process id, no leading dot, or no marker at all.
  const std::vector<std::string> kept = {
      ".show.txt.vz-save-" + live + "-123456-0",  // its process still runs
      ".other.txt.vz-save-" + dead + "-1-2",      // another file's: its own next save removes it
      ".show.txt.vz-save-" + dead + "-notes",     // not our name
      ".show.txt.vz-save-" + dead + "-1-2-3",    "show.txt.vz-save-" + dead + "-1-2", ".show.txt.bak"};
  for (const auto& n : removed) put(path(n), "partial");
  for (const auto& n : kept) put(path(n), "keep");
  // One ordinary save does the clean-up along with its own work and still reports success.
  EXPECT_EQ(testing_result::failure_of(write_project_file_task(path("show.txt"), "saved")), std::nullopt);
  EXPECT_EQ(get(path("show.txt")), "saved");
  for (const auto& n : removed) EXPECT_FALSE(fs::exists(path(n))) << n;
  for (const auto& n : kept) EXPECT_EQ(get(path(n)), "keep") << n;
}

// Background work that ends abnormally answers the command's failure text, with or without its cause.
Reply failing_with_cause(CallCtx&) {
  // The exception leaves the work itself, so it is run_background that has to turn it into a reply
  // with the text of the given entry.
  return run_background(async_failure::write_project_file,
                        []() -> Reply { throw std::runtime_error("disk vanished"); });
}
Reply failing_alone(CallCtx&) {
  // This entry has no place for a cause, so "boom" must not show in the reply.
  return run_background(async_failure::list_audio_directory, []() -> Reply { throw std::runtime_error("boom"); });
}
Reply failing_unknown(CallCtx&) {
  // An int carries no message, which covers the case where something other than a standard
  // exception is thrown.
  return run_background(async_failure::read_m3u_file, []() -> Reply { throw 42; });
}

TEST_F(AsyncFrame, AbnormalBackgroundWorkStillAnswers) {
  // A table of its own puts the failing handlers under real command names. The handlers do not
  // read their arguments, so an empty object is enough.
  CommandTable t;
  t.async("write_project_file", &failing_with_cause);
  t.async("list_audio_directory", &failing_alone);
  t.async("read_m3u_file", &failing_unknown);
  EXPECT_EQ(call(t, "write_project_file", Json::object()).text, "Сбой сохранения проекта: disk vanished");
  EXPECT_EQ(call(t, "list_audio_directory", Json::object()).text, "Не удалось прочитать папку");
  Reply unknown = call(t, "read_m3u_file", Json::object());
  EXPECT_FALSE(unknown.ok);
  // There is no message to quote, so only the fixed beginning of the text is checked.
  EXPECT_EQ(unknown.text.rfind("Сбой чтения M3U: ", 0), 0u) << unknown.text;
}

TEST(AsyncFailureTable, HoldsEveryBackgroundCommandOnce) {
  // These are the commands whose failure text stands alone, without a cause after it.
  const std::vector<std::pair<const char*, const char*>> alone = {
      {"caller_capture_targets", "Не удалось получить список приложений"},
      {"velvicast_check_pro_api", "Сбой фоновой проверки PRO API"},
      {"velvicast_network_diagnostics", "Сбой фоновой диагностики LIVE-сервера"},
      {"list_audio_directory", "Не удалось прочитать папку"},
      {"import_radio_playlist", "Сбой чтения плейлиста"},
      {"commons_cover_search", "Не удалось выполнить поиск изображений."},
      {"commons_cover_thumbnail", "Не удалось загрузить изображение."}};
  for (const auto& [name, text] : alone) {
    const AsyncFailure* f = find_async_failure(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->text, text);
    EXPECT_FALSE(f->with_cause);
  }
  size_t with_cause = 0;
  for (const auto& f : kAsyncFailures) {
    // The addresses are compared: if a name occurred twice, the lookup would give the same entry
    // for both, and one of them would not match. The loop variable must be a reference, as a copy
    // would have an address of its own.
    EXPECT_EQ(find_async_failure(f.command), &f) << f.command;  // no name twice
    if (f.with_cause) {
      ++with_cause;
      // The cause is appended directly to the text, so the separator has to be part of it.
      EXPECT_EQ(f.text.substr(f.text.size() - 2), ": ") << f.command;
    }
  }
  // The count is fixed, so adding or removing an entry with a cause has to be repeated here.
  EXPECT_EQ(with_cause, 11u);
  // A command that is not in the table gives a null pointer, which callers have to expect.
  EXPECT_EQ(find_async_failure("audio_status"), nullptr);
}

TEST(ProjectFileRegistration, TheStudioTableHoldsTheThreeCommands) {
  for (const char* name : {"missing_audio_paths", "read_project_file", "write_project_file"}) {
    // This looks in the application's full table, not the small one the fixture builds, and so
    // notices a registration left out there. The kind must be Async.
    const auto* e = command_table().find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->kind, CommandTable::Kind::Async);
  }
}

}  // namespace
}  // namespace vz
