// The whole update with the real program: a copy of the studio in a temporary program folder under
// Xvfb checks, downloads and backs up through its page, installs, ends, and its helper copy replaces the
// program and starts the new version; a new version that cannot start is put back and the old one
// started again. The helper started by a wrong name or folder touches nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "broadcast_support/child_process.h"
#include "broadcast_support/https_stub.h"
#include "desktop_session.h"
#include "fixture_support.h"
#include "updater/program_validation.h"
#include "updater/update_error.h"
#include "updater/update_helper.h"
#include "support/result_text.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Every running process whose program file is `program`.
std::vector<pid_t> processes_of(const fs::path& program) {
  // Yields an empty list when /proc cannot be read, as the iteration reports its failure through
  // `ec` instead of throwing. The answer is a snapshot: a process may end or start right after it,
  // so the callers poll.
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes. Skipping names such as "self" also keeps std::stoi
    // below from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e2;
    // The link cannot be read for a process that has just ended or that belongs to another user;
    // such entries are skipped. It follows the file rather than the name: once a running program's
    // file is moved or deleted, that process no longer matches the old path.
    const fs::path exe = fs::read_symlink(entry.path() / "exe", e2);
    if (!e2 && exe == program) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Asks politely first and waits up to 10 s for the processes to end, then kills what is left. The
// list is read anew for the second round, so a process started meanwhile is caught as well.
void end_processes_of(const fs::path& program) {
  for (pid_t pid : processes_of(program)) ::kill(pid, SIGTERM);
  wait_until([&] { return processes_of(program).empty(); }, 10s);
  for (pid_t pid : processes_of(program)) ::kill(pid, SIGKILL);
}

// rfind with position 0 is a "starts with" test. The names are matched directly under `dir` only,
// not in deeper folders.
std::vector<fs::path> work_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".vlvc-update-", 0) == 0) out.push_back(e.path());
  return out;
}

// The usual order in a test is serve(), start(), update_until_the_program_ends(), then a look at
// what lies in program_dir_. The stub and the program's bytes are shared by the suite, while the
// display, the profile and the program folder are new for each test, so a replaced program never
// reaches the next test.
class RealUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new testing::HttpsStub();
    // Read once, as the program is large. The tests make their altered installers from these bytes
    // and compare the file on disk with them.
    original_ = new std::string(read_bytes(program_path()));
  }
  static void TearDownTestSuite() {
    delete https_;
    delete original_;
  }

  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    program_dir_ = profile_.root / "program";
    fs::create_directories(program_dir_);
    program_ = program_dir_ / "velvicast-studio";
    write_bytes(program_, *original_);
    // The file is written as plain data, so the execute permission has to be given before spawn
    // can run it.
    fs::permissions(program_, fs::perms(0755));
    socket_ = profile_.root / "control.sock";
  }
  // A program restarted by the helper is not child_, so it has to be found by its file. This runs
  // before the members are destroyed, so the processes end while their display and profile still
  // exist.
  void TearDown() override { end_processes_of(program_); }

  std::map<std::string, std::string> env() const {
    auto e = profile_.env(x_.display(), socket_);
    // Sends the program's service requests to the local stub and names the CA file that goes with
    // the stub's certificate.
    e["VZ_SERVICE_WEB_HOST"] = https_->host();
    e["VZ_CA_FILE"] = https_->ca_file();
    // The helper reads and hashes two copies of a large program before it is ready: room for a loaded machine.
    e["VZ_UPDATE_READY_WAIT_MS"] = "30000";
    return e;
  }
  // Serves `bytes` as the installer of version 1.0.1.
  void serve(const std::string& bytes) {
    // The route names this file instead of holding the bytes, so each call overwrites the
    // installer served before. The offered version stays 1.0.1 whatever version the bytes carry.
    write_bytes(profile_.root / "served", bytes);
    https_->set_routes(json{
        {"/",
         {{"status", 200},
          {"body",
           json{{"version", "1.0.1"}, {"url", "https://" + https_->host() + "/lib/Velvicast%20Zodudu.exe"}}.dump()}}},
        {"/lib/Velvicast%20Zodudu.exe", {{"status", 200}, {"body_file", (profile_.root / "served").string()}}}});
  }
  bool start() {
    // The conditions run left to right and stop at the first failure: no connection is tried
    // without a process, and no page is asked without a connection.
    child_ = spawn({program_.string()}, env(), profile_.root / "studio.log");
    // The page checks for an update once it starts; a check ends any finished download, so the test's
    // own steps begin only after that first check has answered.
    if (!(child_.pid > 0 && control_.connect(socket_, 30s) && wait_until([&] { return page_ready(control_); }, 30s)))
      return false;
    if (wait_until([&] { return page_checked(control_); }, 60s)) return true;
    std::cout << "the page's own update check did not answer: " << control_.call({{"op", "trace"}}).dump() << "\n";
    return false;
  }
  static bool page_checked(ControlClient& c) {
    try {
      // The trace lists the commands answered so far. An exception counts as "not yet", so
      // wait_until simply asks again.
      const json trace = c.call({{"op", "trace"}});
      for (const auto& line : trace["ok"])
        if (line == "answered main studio_update_check") return true;
    } catch (...) {}
    return false;
  }
  static bool page_ready(ControlClient& c) {
    try {
      // Evaluation can throw while the page is still loading; that too means "not ready yet".
      // Comparing with true makes a null or any other value count as not ready.
      return c.eval("main", "return document.readyState === 'complete' && !!window.webkit") == true;
    } catch (...) {
      return false;
    }
  }
  // Sends a command the way the page does and returns the parsed reply, which holds either "ok" or
  // "err". The request's JSON text is placed in the script as it is, since it also reads as a
  // JavaScript object.
  json invoke(ControlClient& c, const std::string& cmd, json args = json::object()) {
    // The shell answers with the reply's JSON text, so its key order holds.
    return c.eval("main", "return JSON.parse(await window.webkit.messageHandlers.vlvc.postMessage(" +
                              json{{"cmd", cmd}, {"args", args}}.dump() + "))");
  }
  // Check, backup, download through the page, then the install, which ends the program.
  void update_until_the_program_ends() {
    json check = invoke(control_, "studio_update_check");
    std::cout << "check: " << check.dump() << "\n";
    ASSERT_EQ(check["ok"]["version"], "1.0.1") << check.dump();
    // The same contents twice: each backup must get its own file, so the second cannot overwrite
    // the first.
    json b1 = invoke(control_, "studio_update_backup", {{"contents", R"({"catalog":[]})"}});
    json b2 = invoke(control_, "studio_update_backup", {{"contents", R"({"catalog":[]})"}});
    std::cout << "backups: " << b1.dump() << " " << b2.dump() << "\n";
    ASSERT_TRUE(b1.contains("ok") && b2.contains("ok"));
    EXPECT_NE(b1["ok"], b2["ok"]);
    EXPECT_EQ(read_bytes(b1["ok"].get<std::string>()), R"({"catalog":[]})");
    json download = invoke(control_, "studio_update_download");
    std::cout << "download: " << download.dump() << "\n";
    ASSERT_EQ(download["ok"]["ready"], true) << download.dump();
    // The install runs on the event loop and ends the process: it is sent after this evaluation answers.
    control_.eval("main",
                  "setTimeout(() => window.webkit.messageHandlers.vlvc.postMessage("
                  "{cmd:'studio_update_install',args:{}}).then(r => { window.__installAnswer = r; }), 300);"
                  " return 'sent'");
    // The program ending is the sign that the install went through, so the exit is awaited rather
    // than a reply. If it does not end, the answer kept in window.__installAnswer tells why.
    auto code = child_.wait_exit(90s);
    if (!code)
      std::cout << "install answered: " << control_.eval("main", "return window.__installAnswer ?? null") << "\n";
    ASSERT_TRUE(code.has_value()) << "the studio did not end";
    EXPECT_EQ(*code, 0);
  }
  // Holds one JSON object per line of the log. A log that does not exist gives an empty list,
  // which is how a test sees that no box was shown.
  std::vector<json> message_boxes() const {
    std::vector<json> out;
    std::ifstream in(profile_.root / "message-boxes.jsonl");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

  static testing::HttpsStub* https_;
  static std::string* original_;
  // The display is declared first and so destroyed last, after the control connection and the
  // child that use it.
  XServer x_;
  Profile profile_;
  fs::path program_dir_, program_, socket_;
  Child child_;
  ControlClient control_;
};
testing::HttpsStub* RealUpdateTest::https_ = nullptr;
std::string* RealUpdateTest::original_ = nullptr;

TEST_F(RealUpdateTest, TheNewVersionReplacesTheProgramAndStarts) {
  const std::string next = with_note_version(*original_, 1, 0, 1, 0);
  serve(next);
  ASSERT_TRUE(start());
  update_until_the_program_ends();

  // The helper replaces the program and starts the new version, which answers on its control socket.
  ASSERT_TRUE(wait_until([&] { return !processes_of(program_).empty(); }, 60s));
  // A new client is needed, as control_ was connected to the process that has ended.
  ControlClient again;
  ASSERT_TRUE(again.connect(socket_, 30s));
  ASSERT_TRUE(wait_until([&] { return page_ready(again); }, 30s));
  const pid_t pid = processes_of(program_).front();
  // Reads the file the process really runs, not whatever lies at the program's path, so the
  // version shown is that of the running code.
  const std::string running = read_bytes("/proc/" + std::to_string(pid) + "/exe");
  // The four version parts are 16-bit numbers at 8, 10, 12 and 14 bytes from this offset, here 1,
  // 0, 1 and 0.
  const size_t note = note_desc_offset(running);
  std::cout << "running version note: " << *reinterpret_cast<const uint16_t*>(&running[note + 8]) << "."
            << *reinterpret_cast<const uint16_t*>(&running[note + 10]) << "."
            << *reinterpret_cast<const uint16_t*>(&running[note + 12]) << "."
            << *reinterpret_cast<const uint16_t*>(&running[note + 14]) << "\n";
  EXPECT_EQ(testing_result::failure_of(updater::validate_update_executable(running, "1.0.1")), std::nullopt);
  // The ready download belonged to the old process; the new one begins with a fresh state.
  EXPECT_EQ(invoke(again, "studio_update_status")["ok"]["ready"], false);

  EXPECT_EQ(read_bytes(program_), next);
  auto folders = work_folders(program_dir_);
  // One update makes one work folder, and it stays after success with the old program kept as
  // "previous".
  ASSERT_EQ(folders.size(), 1u);
  // The helper writes its outcome after it has started the new version.
  ASSERT_TRUE(wait_until([&] { return fs::exists(folders[0] / "result.txt"); }, 30s));
  EXPECT_EQ(read_bytes(folders[0] / "previous"), *original_);
  EXPECT_EQ(read_bytes(folders[0] / "result.txt"), updater::kHelperSuccessText);
  EXPECT_EQ(read_bytes(folders[0] / "commit"), "confirmed");
  EXPECT_FALSE(fs::exists(folders[0] / "failed-new"));
  EXPECT_TRUE(message_boxes().empty());
}

TEST_F(RealUpdateTest, ANewVersionThatCannotStartIsPutBackAndTheOldOneRestarted) {
  const std::string broken = with_missing_interpreter(with_note_version(*original_, 1, 0, 1, 0));
  serve(broken);
  ASSERT_TRUE(start());
  update_until_the_program_ends();

  // The old process has already exited and the broken file can never run, so a process found here
  // is the restored program.
  ASSERT_TRUE(wait_until([&] { return !processes_of(program_).empty(); }, 60s));
  ControlClient again;
  ASSERT_TRUE(again.connect(socket_, 30s));
  EXPECT_EQ(read_bytes(program_), *original_);
  auto folders = work_folders(program_dir_);
  ASSERT_EQ(folders.size(), 1u);
  // The version that would not start is kept beside the result instead of being deleted.
  EXPECT_EQ(read_bytes(folders[0] / "failed-new"), broken);
  // The file and the message box may appear only after the old program answers again, so each is
  // awaited separately.
  ASSERT_TRUE(wait_until([&] { return fs::exists(folders[0] / "result.txt"); }, 30s));
  ASSERT_TRUE(wait_until([&] { return !message_boxes().empty(); }, 30s));
  const std::string result = read_bytes(folders[0] / "result.txt");
  std::cout << "result.txt: " << result << "\n";
  // 2 is ENOENT, which Linux reports when a program's interpreter is missing.
  EXPECT_EQ(result, updater::update_error("UPD-RESTART-RESTORED") + "\nWindows: 2");
  auto boxes = message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["caption"], "Обновление Velvicast Zodudu");
  EXPECT_EQ(boxes[0]["text"], result);
}

TEST_F(RealUpdateTest, TamperedDownloadsAreRefusedAndNothingIsReplaced) {
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    std::string bytes;
    std::string code;
  };
  // Each case starts from bytes with the right version, so the refusal comes from the one thing
  // changed. The truncated file keeps only the first half.
  const std::vector<Case> cases = {
      {"product", with_note_product(with_note_version(*original_, 1, 0, 1, 0), "Velvicast Other"), "UPD-FILE-PRODUCT"},
      {"32-bit", as_32_bit(with_note_version(*original_, 1, 0, 1, 0)), "UPD-FILE-INVALID"},
      {"shared library", as_shared_library(with_note_version(*original_, 1, 0, 1, 0)), "UPD-FILE-INVALID"},
      {"truncated", with_note_version(*original_, 1, 0, 1, 0).substr(0, original_->size() / 2), "UPD-FILE-INVALID"},
  };
  for (const auto& c : cases) {
    serve(c.bytes);
    // A new check for each case also shows that the refused download before it did not leave the
    // updater busy.
    ASSERT_EQ(invoke(control_, "studio_update_check")["ok"]["version"], "1.0.1");
    json r = invoke(control_, "studio_update_download");
    std::cout << c.name << ": " << r.dump().substr(0, 60) << "\n";
    ASSERT_TRUE(r.contains("err")) << c.name;
    EXPECT_EQ(updater::error_code_of(r["err"].get<std::string>()), c.code) << c.name;
    json install = invoke(control_, "studio_update_install");
    EXPECT_EQ(install["err"], updater::update_error("UPD-NOT-READY")) << c.name;
  }
  // Refusal happens before the install begins: the program runs on, its file is unchanged and no
  // work folder was made.
  EXPECT_TRUE(child_.running());
  EXPECT_EQ(read_bytes(program_), *original_);
  EXPECT_TRUE(work_folders(program_dir_).empty());
}

TEST(UpdateHelperMode, AWrongNameOrFolderEndsAtOnceAndTouchesNothing) {
  testing::TempDir dir("vz-helper-");
  const std::string program = read_bytes(program_path());
  struct Place {
    const char* folder;
    const char* name;
  };
  // Each place breaks the name, the folder or both: "studio-update-helper.exe" has an ending too
  // many, "vlvc-update-3" lacks the leading dot, and "plain" with "velvicast-studio" is wrong in
  // both.
  for (const Place& p :
       {Place{"plain", "velvicast-studio"}, Place{"plain", "studio-update-helper"},
        Place{".vlvc-update-1", "velvicast-studio"}, Place{".vlvc-update-2", "studio-update-helper.exe"},
        Place{"vlvc-update-3", "studio-update-helper"}}) {
    const fs::path folder = dir.path() / p.folder;
    fs::create_directories(folder);
    const fs::path helper = folder / p.name;
    write_bytes(helper, program);
    fs::permissions(helper, fs::perms(0755));
    write_bytes(folder / "ticket.json", "{}");
    // The log lies outside the helper's folder, so it cannot disturb the listing compared below.
    const auto log = dir.path() / "boxes.jsonl";
    const auto started = std::chrono::steady_clock::now();
    Child c = spawn({helper.string(), "--studio-apply-portable-update"}, {{"VZ_MESSAGE_BOX_LOG", log.string()}});
    auto code = c.wait_exit(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(code.has_value()) << p.folder << "/" << p.name;
    EXPECT_EQ(*code, 0);
    std::cout << p.folder << "/" << p.name << ": exit " << *code << " after " << took.count() << " ms\n";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{p.name, "ticket.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << p.folder << "/" << p.name;
    EXPECT_FALSE(fs::exists(log));
    // "plain" is used by two places; without this the first helper would still lie there and spoil
    // the second listing.
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace vz::test
