// The helper's work on a prepared work folder, run in this process: the ticket's limits and digests, the
// application's end and its confirmation, the replacement with the previous version kept; and the
// application's reading of the helper's outcome.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "broadcast_support/child_process.h"
#include "fixture_support.h"
#include "updater/install_handover.h"
#include "updater/update_error.h"
#include "updater/update_helper.h"
#include "support/result_text.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "studio";
    work_ = dir_.path() / ".vlvc-update-1";
    fs::create_directories(work_);
    // Both files are the same program apart from the version in the note, which is enough to give
    // them different digests.
    old_ = test::with_note_version(test::fixture_program(), 1, 0, 0, 0);
    new_ = test::fixture_program();
    test::write_bytes(program_, old_);
    fs::permissions(program_, fs::perms(0755));
    test::write_bytes(work_ / "new", new_);
    fs::permissions(work_ / "new", fs::perms(0755));
  }
  // The application stand-in: a short-lived child process.
  Ticket ticket(pid_t parent) const {
    // A ticket that fits the prepared files, so a test can spoil one field and know what caused
    // the refusal. sha256_file_hex is given the contents here, not a path.
    return Ticket{"studio", sha256_file_hex(old_), sha256_file_hex(new_), "1.0.1", static_cast<uint32_t>(parent)};
  }
  // Takes raw text so that tests can also write tickets that are not well formed.
  void write_ticket(const std::string& text) { test::write_bytes(work_ / "ticket.json", text); }

  testing::TempDir dir_{"vz-helper-"};
  fs::path program_, work_;
  std::string old_, new_;
};

TEST_F(HelperTest, ReplacesTheProgramKeepsThePreviousAndStartsTheNewOne) {
  // The child must still be running when the helper begins to watch it, and then end by itself so
  // that the replacement can go ahead.
  testing::ChildProcess app({"sleep", "0.5"});
  write_ticket(serialize_ticket(ticket(app.pid())));
  // Written in advance, so the confirmation is already there when the helper looks for it.
  test::write_bytes(work_ / "commit", "confirmed");
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), std::nullopt);
  EXPECT_TRUE(fs::exists(work_ / "ready"));
  EXPECT_EQ(test::read_bytes(program_), new_);
  EXPECT_EQ(test::read_bytes(work_ / "previous"), old_);
  EXPECT_FALSE(fs::exists(work_ / "new"));
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(HelperTest, WithoutConfirmationNothingIsReplaced) {
  testing::ChildProcess app({"sleep", "0.3"});
  write_ticket(serialize_ticket(ticket(app.pid())));
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), update_error("UPD-HELPER-CANCELLED"));
  // The helper had announced itself as ready, so the refusal came from the absent "commit" file
  // and not from an earlier check of the ticket.
  EXPECT_TRUE(fs::exists(work_ / "ready"));
  EXPECT_EQ(test::read_bytes(program_), old_);
  EXPECT_FALSE(fs::exists(work_ / "previous"));
}

TEST_F(HelperTest, TicketAndDigestRefusals) {
  // An application that has ended already cannot be watched.
  pid_t gone = fork();
  // _exit leaves the child without running the exit handlers it inherited from the test program.
  // The parent then has to reap it, since an unreaped child still holds its process number and
  // ESRCH would not come back.
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  write_ticket(serialize_ticket(ticket(gone)));
  // The detail line is labelled "Windows" on this platform too, and carries the errno value.
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)),
            update_error("UPD-APP-CLOSE") + "\nWindows: " + std::to_string(ESRCH));
  EXPECT_FALSE(fs::exists(work_ / "ready"));

  // From here on the ticket names the test process itself, which is alive, so a refusal cannot
  // come from the application having ended.
  Ticket upper = ticket(::getpid());
  // The same digest in capitals is refused, so digests have to match as text, in lower case.
  for (auto& c : upper.new_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_ticket(serialize_ticket(upper));
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), update_error("UPD-FILE-CHANGED"));

  Ticket changed = ticket(::getpid());
  changed.old_hash = sha256_file_hex("something else");
  // Exactly 16,384 bytes is read (the blanks after the value are allowed); one more byte is refused.
  std::string text = serialize_ticket(changed);
  // The ticket has to be shorter than the limit here, or the unsigned subtraction would wrap.
  text.append(16'384 - text.size(), ' ');
  write_ticket(text);
  // A complaint about the digest, not about the ticket, shows that the padded text was read and
  // parsed.
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), update_error("UPD-FILE-CHANGED"));
  write_ticket(text + " ");
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), update_error("UPD-HELPER-TASK"));

  Ticket outside = ticket(::getpid());
  // A name that leads out of the program's folder is refused as a bad ticket.
  outside.file_name = "../studio";
  write_ticket(serialize_ticket(outside));
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), update_error("UPD-HELPER-TASK"));
  // A byte order mark before the JSON makes the ticket invalid.
  write_ticket("\xEF\xBB\xBF" + serialize_ticket(ticket(::getpid())));
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)), update_error("UPD-HELPER-TASK"));
  fs::remove(work_ / "ticket.json");
  // A ticket that cannot be opened adds the system's error number, which the malformed ones above
  // do not have.
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)),
            update_error("UPD-HELPER-TASK") + "\nWindows: " + std::to_string(ENOENT));

  Ticket other_version = ticket(::getpid());
  // Both digests still fit, so only the comparison with the version in the new file's note can
  // refuse this. 1.0.1 in a good ticket matches the note's 1.0.1.0.
  other_version.version = "1.0.2";
  write_ticket(serialize_ticket(other_version));
  EXPECT_EQ(testing_result::failure_of(apply_portable_update(work_)),
            update_error("UPD-FILE-VERSION") + "\nExpected: 1.0.2\nActual: 1.0.1.0");
  // Checked once at the end, as no refusal above may have touched the program or reported ready.
  EXPECT_EQ(test::read_bytes(program_), old_);
  EXPECT_FALSE(fs::exists(work_ / "ready"));
}

TEST(HelperOutcome, TheApplicationReadsTheCodeAndTheAcceptedDetailLines) {
  testing::TempDir dir("vz-result-");
  const auto file = dir.path() / "result.txt";
  // A missing file counts as no outcome, not as an error.
  EXPECT_EQ(read_helper_result(file), std::nullopt);
  struct Case {
    std::string text;
    std::optional<std::string> outcome;
  };
  // The code in brackets picks the text and the helper's own words are dropped. Detail lines
  // survive only in an accepted form: "Windows: 5" does, a 12-digit number and "5x" do not, nor
  // does a detail on the tenth line. An unknown code becomes the general error, while the success
  // text, an empty file, an unclosed bracket and malformed UTF-8 give none.
  const std::vector<Case> cases = {
      {"[UPD-APP-CLOSE] whatever the helper said\nWindows: 5", update_error("UPD-APP-CLOSE") + "\nWindows: 5"},
      {"[UPD-APP-CLOSE] x\r\nWindows: 123456789012\nExpected: 1.0.2\nActual: 1.0.1.0\nnoise\nHTTP: 5x",
       update_error("UPD-APP-CLOSE") + "\nExpected: 1.0.2\nActual: 1.0.1.0"},
      {"[UPD-NEW-CODE] x", update_error("UPD-UNKNOWN")},
      {"[UPD-REPLACE-LOCKED]\n1\n2\n3\n4\n5\n6\n7\n8\nWindows: 26", update_error("UPD-REPLACE-LOCKED")},
      {kHelperSuccessText, std::nullopt},
      {"", std::nullopt},
      {"[no closing", std::nullopt},
      {"[UPD-BUSY] \xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_bytes(file, c.text);
    EXPECT_EQ(read_helper_result(file), c.outcome) << c.text;
  }
}

TEST(HandOverRules, NamesFilesAndAudio) {
  for (const char* ok : {"velvicast-studio", "Zodudu.EXE", "Zodudu.exe.bak", "Velvicast Zodudu"})
    EXPECT_TRUE(is_plain_program_file_name(ok)) << ok;
  // Separators of both kinds, the colon, the two directory names and control characters, including
  // U+0085, which takes two bytes in UTF-8.
  for (const char* bad : {"", "a:b", "a/b", "a\\b", ".", "..", "a\tb", "a\x7f", "a\xC2\x85"})
    EXPECT_FALSE(is_plain_program_file_name(bad)) << bad;

  testing::TempDir dir("vz-handover-");
  EXPECT_EQ(testing_result::failure_of(write_update_file(dir.path() / "commit", "confirmed")), std::nullopt);
  // The second write must fail because the file exists: an update file is created new and never
  // overwritten.
  EXPECT_EQ(testing_result::failure_of(write_update_file(dir.path() / "commit", "confirmed")),
            update_error("UPD-FOLDER-WRITE") + "\nWindows: " + std::to_string(EEXIST));
  EXPECT_EQ(sha256_file_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  EXPECT_FALSE(audio_in_use(AudioActivity{}));
  AudioActivity ended;
  ended.playout_state = "ended";
  // Callers that are not active and have failed, stopped or never had a state do not hold up an
  // update.
  ended.callers = {{false, "error"}, {false, "stopped"}, {false, std::nullopt}};
  EXPECT_FALSE(audio_in_use(ended));
  // Starts from an idle activity each time, so the single change alone decides the result.
  auto in_use = [](auto change) {
    AudioActivity a;
    change(a);
    return audio_in_use(a);
  };
  EXPECT_TRUE(in_use([](auto& a) { a.playout_state = "paused"; }));
  EXPECT_TRUE(in_use([](auto& a) { a.overlay_ids_active = true; }));
  // A broadcast trying to reconnect still counts as in use; one that ended in an error does not.
  EXPECT_TRUE(in_use([](auto& a) { a.broadcast_state = "reconnecting"; }));
  EXPECT_FALSE(in_use([](auto& a) { a.broadcast_state = "error"; }));
  EXPECT_TRUE(in_use([](auto& a) { a.microphone_active = true; }));
  EXPECT_TRUE(in_use([](auto& a) { a.prelisten_unfinished = true; }));
  EXPECT_TRUE(in_use([](auto& a) { a.transition_preview_sounding = true; }));
  EXPECT_TRUE(in_use([](auto& a) { a.callers = {{true, std::nullopt}}; }));
  // An inactive caller still counts while it is stopping, unlike the "stopped" one above.
  EXPECT_TRUE(in_use([](auto& a) { a.callers = {{false, "stopping"}}; }));
}

}  // namespace
}  // namespace vz::updater
