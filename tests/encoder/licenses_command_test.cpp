// `open_component_licenses` through the command table: the licence folder is written under the
// component root and handed to the folder opener (a stand-in program chosen by the test).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ipc/command_table.h"
#include "ipc/dispatcher.h"

namespace {

namespace fs = std::filesystem;

// Sends the command through dispatch_command and checks both the reply and the tree it leaves on
// disk. SetUp points LOCALAPPDATA at a fresh temporary directory, so a test begins with no
// component root. Each test then picks the opener through VZ_FOLDER_OPEN_COMMAND before it calls
// call().
class LicencesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vz-licences-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  vz::Reply call() {
    // Starts as a failure, so a command that doesn't respond shows up as "no answer". The callback
    // writes to this local by reference, so the reply has to arrive before call() returns.
    vz::Reply out{false, "no answer"};
    vz::CommandCall c;
    c.name = "open_component_licenses";
    c.window = "database";  // any window may ask
    c.app = &app_;
    c.respond = [&](vz::Reply r) { out = std::move(r); };
    EXPECT_TRUE(vz::dispatch_command(std::move(c)));
    return out;
  }
  fs::path mp3_root() const { return root_ / "com.velvicast.zodudu" / "components" / "mp3"; }

  fs::path root_;
  vz::AppContext app_;
};

TEST_F(LicencesCommand, WritesTheDocumentsAndOpensTheirFolder) {
  ::setenv("VZ_FOLDER_OPEN_COMMAND", "true", 1);
  // The second pass meets the files of the first and must answer the same.
  for (int run = 0; run < 2; ++run) {
    auto r = call();
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
  }
  ASSERT_TRUE(fs::is_directory(mp3_root() / "licenses"));
  size_t folders = 0, documents = 0;
  for (const auto& d : fs::directory_iterator(mp3_root() / "licenses")) {
    ++folders;
    for (const auto& f : fs::directory_iterator(d.path())) documents += f.is_regular_file() ? 1 : 0;
  }
  // Still one folder after two runs, so the second reused it.
  EXPECT_EQ(folders, 1u);
  EXPECT_EQ(documents, 6u);
  EXPECT_TRUE(fs::is_directory(mp3_root() / "custom"));
}

TEST_F(LicencesCommand, FolderThatCannotBeOpened) {
  ::setenv("VZ_FOLDER_OPEN_COMMAND", (root_ / "no-such-opener").c_str(), 1);
  auto r = call();
  EXPECT_FALSE(r.ok);
  // A prefix check: rfind from position 0 matches only at the start, so more text may follow the
  // path.
  EXPECT_EQ(r.text.rfind("Не удалось открыть папку лицензий: " + (mp3_root() / "licenses").string(), 0), 0u) << r.text;
}

}  // namespace
