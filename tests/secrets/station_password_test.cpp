// The station password against a real secret service: gnome-keyring on a private session bus that the
// test starts itself. Tests named NoStore run without any secret service (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "broadcast/station_password.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "keyring_session.h"
#include "platform/secrets/credential_store.h"
#include "../diagnostics/run_process.h"
#include "support/result_text.h"

namespace {

using vz::read_station_password;
using vz::save_station_password;

// Compared as whole strings with what the functions return, so a change of wording there has to be
// made here too.
constexpr const char* kMainOnly = "Доступ к паролю разрешён только главному окну.";
constexpr const char* kBadTarget = "Некорректный логин станции или сервер.";
constexpr const char* kBadPassword = "Пароль пустой или слишком длинный.";
constexpr const char* kCorrupt = "Сохранённый пароль повреждён. Введите его заново.";

// Only the presence of the variable counts; an empty value also switches the mode on.
bool no_store_mode() { return std::getenv("VZ_TEST_NO_KEYRING") != nullptr; }

// One session serves the whole program. It starts before the first test and ends after the last,
// so tests share one store and keep apart by using different logins.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!no_store_mode()) session_ = std::make_unique<vz::test::KeyringSession>();
  }
  // Stops the daemons here, while gtest is still running, and not at some later point of static
  // destruction. In the mode without a store the pointer is already null.
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<vz::test::KeyringSession> session_;
};

// Base of the tests that need a real store. Skipping in SetUp means that their bodies do not run
// at all.
class StationPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    if (no_store_mode()) GTEST_SKIP() << "runs with the keyring only";
  }
};

// What the store holds under `target`: the secret as text, or none.
std::optional<std::string> stored(const std::string& target) {
  // Reads past the window, login and password checks, so tests can see what really lies in the
  // store. Every result but Ok gives none: a missing entry and a failed read look the same here.
  auto read = vz::secrets::read_generic_credential(target);
  if (read.result != vz::secrets::StoreResult::Ok) return std::nullopt;
  auto b = read.secret.bytes();
  // Built with an explicit length because a secret may hold a zero byte or nothing at all.
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(StationCredentialTarget, FormsTheTargetOrRefuses) {
  struct Case {
    std::string login;
    std::string server;
    std::optional<std::string> target;
  };
  // The login is trimmed and lower-cased before it goes into the target. Length is limited to 128:
  // 128 letters pass, 129 do not. Dots, inner spaces and Cyrillic letters are refused, as is a
  // login that is empty after trimming. The server gets no such help: `LIVE1` is refused, not
  // lowered.
  const Case cases[] = {
      {"Night_Show", "live2", "VelvicastStudio/DJ/live2/night_show"},
      {"  Night_Show ", "live1", "VelvicastStudio/DJ/live1/night_show"},
      {"\u3000\u00a0dj-7\t\n", "live1", "VelvicastStudio/DJ/live1/dj-7"},  // Unicode white space trimmed
      {std::string(128, 'A'), "live1", "VelvicastStudio/DJ/live1/" + std::string(128, 'a')},
      {std::string(129, 'a'), "live1", std::nullopt},
      {"night.show", "live1", std::nullopt},
      {"night show", "live1", std::nullopt},
      {"", "live1", std::nullopt},
      {"   ", "live1", std::nullopt},
      {"ночь", "live1", std::nullopt},
      {"night", "live3", std::nullopt},
      {"night", "LIVE1", std::nullopt},
      {"night", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The row's values go into every failure message, since the line number alone would not tell
    // which row failed.
    SCOPED_TRACE("login '" + c.login + "' server '" + c.server + "'");
    EXPECT_EQ(vz::station_credential_target(c.login, c.server), c.target);
  }
}

TEST_F(StationPassword, SaveReadAndForget) {
  // A password never saved is an ordinary answer: neither a password nor an error.
  EXPECT_EQ(read_station_password("main", "Night_Show", "live1").password, std::nullopt);
  EXPECT_EQ(read_station_password("main", "Night_Show", "live1").error, std::nullopt);

  // Saved with capitals and blanks around the login, so the reads that follow work only if both
  // sides form the target in the same way.
  ASSERT_EQ(
      testing_result::failure_of(save_station_password("main", "  Night_Show ", "live1", std::string("пароль-1"))),
      std::nullopt);
  // The login's case does not matter for finding it, and the two servers are kept apart.
  for (const char* login : {"Night_Show", "NIGHT_SHOW", "night_show"}) {
    auto read = read_station_password("main", login, "live1");
    EXPECT_EQ(read.error, std::nullopt);
    EXPECT_EQ(read.password, std::optional<std::string>("пароль-1")) << login;
  }
  // The server is part of the target, so the same login on the other one has nothing.
  EXPECT_EQ(read_station_password("main", "Night_Show", "live2").password, std::nullopt);

  // The credential is named by the target and remembers the login exactly as it was given.
  auto raw = vz::secrets::read_generic_credential("VelvicastStudio/DJ/live1/night_show");
  ASSERT_EQ(raw.result, vz::secrets::StoreResult::Ok);
  EXPECT_EQ(raw.user_name, "  Night_Show ");

  // Saving again replaces, also when the login is typed differently.
  ASSERT_EQ(testing_result::failure_of(save_station_password("main", "night_show", "live1", std::string("second"))),
            std::nullopt);
  // Had the second save made a new entry instead of replacing the first, the old password could
  // still turn up here.
  EXPECT_EQ(read_station_password("main", "Night_Show", "live1").password, std::optional<std::string>("second"));
  auto replaced = vz::secrets::read_generic_credential("VelvicastStudio/DJ/live1/night_show");
  // The remembered login follows the latest save, so both the secret and the name were replaced.
  EXPECT_EQ(replaced.user_name, "night_show");

  // Forgetting, then forgetting what is no longer there.
  EXPECT_EQ(testing_result::failure_of(save_station_password("main", "Night_Show", "live1", std::nullopt)),
            std::nullopt);
  EXPECT_EQ(read_station_password("main", "Night_Show", "live1").password, std::nullopt);
  // Asks the store itself: the entry has to be gone, not just reported as empty by the reader.
  EXPECT_EQ(stored("VelvicastStudio/DJ/live1/night_show"), std::nullopt);
  // Forgetting is repeatable: with nothing stored it still succeeds, so callers need not check
  // first.
  EXPECT_EQ(testing_result::failure_of(save_station_password("main", "Night_Show", "live1", std::nullopt)),
            std::nullopt);
}

TEST_F(StationPassword, OnlyTheMainWindowTouchesTheStore) {
  ASSERT_EQ(testing_result::failure_of(save_station_password("main", "window_check", "live2", std::string("kept"))),
            std::nullopt);
  // `Main` and the empty name show that the window is matched exactly, with no change of case and
  // no default.
  for (const char* window : {"mixer", "database", "playlist", "Main", ""}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(
        testing_result::failure_of(save_station_password(window, "window_check", "live2", std::string("changed"))),
        std::optional<std::string>(kMainOnly));
    // Forgetting is a write as well, so it needs the same refusal as a save.
    EXPECT_EQ(testing_result::failure_of(save_station_password(window, "window_check", "live2", std::nullopt)),
              std::optional<std::string>(kMainOnly));
    auto read = read_station_password(window, "window_check", "live2");
    EXPECT_EQ(read.error, std::optional<std::string>(kMainOnly));
    EXPECT_EQ(read.password, std::nullopt);
    // The window is refused before the login is looked at.
    EXPECT_EQ(read_station_password(window, "bad login", "live9").error, std::optional<std::string>(kMainOnly));
  }
  // Eleven attempts at changing or removing it would have to leave this value, so it is read
  // straight from the store.
  EXPECT_EQ(stored("VelvicastStudio/DJ/live2/window_check"), std::optional<std::string>("kept"));
}

TEST_F(StationPassword, PasswordLimitsLeaveTheStoredOneAlone) {
  // 2560 bytes is the longest password accepted; the refused list below starts one byte above it.
  const std::string longest(2560, 'x');
  ASSERT_EQ(testing_result::failure_of(save_station_password("main", "limits", "live1", longest)), std::nullopt);
  EXPECT_EQ(read_station_password("main", "limits", "live1").password, std::optional<std::string>(longest));

  // 2,560 bytes of two-byte characters is the limit too.
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8: 1280 x 2 = 2560. It has half the characters of the first
  // password, so passing both at the limit shows that bytes are counted.
  for (int i = 0; i < 1280; ++i) cyrillic += "ж";
  ASSERT_EQ(testing_result::failure_of(save_station_password("main", "limits", "live1", cyrillic)), std::nullopt);
  EXPECT_EQ(read_station_password("main", "limits", "live1").password, std::optional<std::string>(cyrillic));

  // In order: one byte too long; 2561 bytes but only 1281 characters; empty; a zero byte inside; a
  // lone zero byte. The explicit length 5 is needed because the literal would otherwise end after
  // `ab`.
  const std::string refused[] = {std::string(2561, 'x'), cyrillic + "x", "", std::string("ab\0cd", 5),
                                 std::string(1, '\0')};
  for (const auto& p : refused) {
    SCOPED_TRACE("password of " + std::to_string(p.size()) + " bytes");
    EXPECT_EQ(testing_result::failure_of(save_station_password("main", "limits", "live1", p)),
              std::optional<std::string>(kBadPassword));
    // Checked after each refusal, so a save that cleared or cut the old password before checking
    // the new one would be noticed at that row.
    EXPECT_EQ(read_station_password("main", "limits", "live1").password, std::optional<std::string>(cyrillic));
  }
}

TEST_F(StationPassword, BadLoginOrServerIsRefusedBeforeTheStore) {
  ASSERT_EQ(testing_result::failure_of(save_station_password("main", "target_check", "live1", std::string("kept"))),
            std::nullopt);
  // The first four rows break the login, the last two only the server. Those last two use the very
  // login saved above, so a server check that let them through could reach a neighbouring entry.
  const std::pair<std::string, std::string> refused[] = {{std::string(129, 'a'), "live1"}, {"target.check", "live1"},
                                                         {"target check", "live1"},        {"", "live1"},
                                                         {"target_check", "live3"},        {"target_check", "LIVE1"}};
  for (const auto& [login, server] : refused) {
    SCOPED_TRACE(login + " / " + server);
    EXPECT_EQ(testing_result::failure_of(save_station_password("main", login, server, std::string("other"))),
              std::optional<std::string>(kBadTarget));
    // Forgetting forms the target too, so it must refuse in the same way and not report success
    // for a login that cannot exist.
    EXPECT_EQ(testing_result::failure_of(save_station_password("main", login, server, std::nullopt)),
              std::optional<std::string>(kBadTarget));
    EXPECT_EQ(read_station_password("main", login, server).error, std::optional<std::string>(kBadTarget));
    // The target is checked before the password.
    EXPECT_EQ(testing_result::failure_of(save_station_password("main", login, server, std::string(""))),
              std::optional<std::string>(kBadTarget));
  }
  EXPECT_EQ(stored("VelvicastStudio/DJ/live1/target_check"), std::optional<std::string>("kept"));
}

TEST_F(StationPassword, DamagedStoredSecretIsReported) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // One row for each kind of damage: 0xff cannot occur in UTF-8, 0xd0 opens a two-byte character
  // whose second byte is absent, 2561 bytes is one over the limit, and the last is empty. Saving
  // refuses such values, or would if given them, so they need another way in.
  const Case cases[] = {
      {"not UTF-8", std::string("\xff\xfe pass", 7)},
      {"truncated UTF-8", std::string("pass\xd0", 5)},
      {"2,561 bytes", std::string(2561, 'y')},
      {"no data", std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    // Writes to the store directly, past the checks of save_station_password. Every row uses the
    // same target and so overwrites the one before.
    ASSERT_EQ(vz::secrets::write_generic_credential("VelvicastStudio/DJ/live2/damaged", "damaged", bytes).result,
              vz::secrets::StoreResult::Ok);
    // Read as `Damaged`, which is lowered to the target written above. Damage must give an error
    // and no password, unlike a missing entry, which gives neither.
    auto read = read_station_password("main", "Damaged", "live2");
    EXPECT_EQ(read.error, std::optional<std::string>(kCorrupt));
    EXPECT_EQ(read.password, std::nullopt);
  }
}

// ---- through the command table ---------------------------------------------------------------------

vz::Reply call(const std::string& name, vz::Json args, const std::string& window = "main") {
  // Static, so successive calls work on one application state, as they would in a running program.
  static vz::AppContext app;
  // Stands until the command responds, so a command that stays silent shows up as a failed reply
  // with this text.
  vz::Reply out{false, "no answer"};
  vz::CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.window = window;
  c.app = &app;
  // Captures a local by reference, so this helper suits only commands that respond before
  // dispatch_command returns.
  c.respond = [&](vz::Reply r) { out = std::move(r); };
  // False would mean that the name was not dispatched, which is a different failure from a command
  // that answers with an error.
  EXPECT_TRUE(vz::dispatch_command(std::move(c)));
  return out;
}

TEST_F(StationPassword, CommandsReadArgumentsAndAnswer) {
  auto saved = call("station_password_save", {{"login", "Cmd_User"}, {"server", "live2"}, {"password", "s3cret"}});
  EXPECT_TRUE(saved.ok);
  // A successful reply carries JSON text: null for a save, and a password in its quotes for a
  // read. Error texts, as below, are plain and unquoted.
  EXPECT_EQ(saved.text, "null");
  auto read = call("station_password_read", {{"login", "cmd_user"}, {"server", "live2"}});
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.text, "\"s3cret\"");

  auto other_window = call("station_password_read", {{"login", "cmd_user"}, {"server", "live2"}}, "mixer");
  EXPECT_FALSE(other_window.ok);
  EXPECT_EQ(other_window.text, kMainOnly);

  // A server that is no LIVE server reaches the store's own check as a plain string.
  auto bad_server = call("station_password_read", {{"login", "cmd_user"}, {"server", "live9"}});
  EXPECT_FALSE(bad_server.ok);
  EXPECT_EQ(bad_server.text, kBadTarget);

  auto missing = call("station_password_save", {{"server", "live2"}, {"password", "x"}});
  EXPECT_FALSE(missing.ok);
  // rfind with start 0 can match only at the beginning, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(missing.text.rfind("invalid args `login` for command `station_password_save`", 0), 0u) << missing.text;
  auto wrong_type = call("station_password_save", {{"login", "Cmd_User"}, {"server", "live2"}, {"password", 5}});
  EXPECT_FALSE(wrong_type.ok);
  EXPECT_EQ(wrong_type.text.rfind("invalid args `password`", 0), 0u) << wrong_type.text;
  // Neither the missing login nor the password of the wrong type may have touched what was saved.
  EXPECT_EQ(call("station_password_read", {{"login", "cmd_user"}, {"server", "live2"}}).text, "\"s3cret\"");

  // Absent and null both forget.
  EXPECT_EQ(call("station_password_save", {{"login", "Cmd_User"}, {"server", "live2"}}).text, "null");
  EXPECT_EQ(call("station_password_read", {{"login", "cmd_user"}, {"server", "live2"}}).text, "null");
  // Saved once more so that the explicit null has something to remove; otherwise the last read
  // would prove nothing.
  call("station_password_save", {{"login", "Cmd_User"}, {"server", "live2"}, {"password", "again"}});
  EXPECT_EQ(call("station_password_save", {{"login", "Cmd_User"}, {"server", "live2"}, {"password", nullptr}}).text,
            "null");
  EXPECT_EQ(call("station_password_read", {{"login", "cmd_user"}, {"server", "live2"}}).text, "null");
}

TEST_F(StationPassword, HeadlessDriverCarriesTheCommands) {
  // The driver inherits this process's private session bus.
  const std::string input =
      R"({"window":"mixer","cmd":"station_password_save","args":{"login":"Driver","server":"live1","password":"d-pass"}})"
      "\n"
      R"({"cmd":"station_password_save","args":{"login":"Driver","server":"live1","password":"d-pass"}})"
      "\n"
      R"({"cmd":"station_password_read","args":{"login":"DRIVER","server":"live1"}})"
      "\n"
      R"({"cmd":"station_password_save","args":{"login":"Driver","server":"live1","password":null}})"
      "\n"
      R"({"cmd":"station_password_read","args":{"login":"driver","server":"live1"}})"
      "\n"
      R"({"cmd":"network_probe_stop"})"
      "\n"
      R"({"cmd":"network_probe_start","args":{"server":"live1","durationMinutes":2}})"
      "\n";
  // Each input line is one request and gets one reply line, in order. Requests that name no window
  // are answered as the main one; the first names `mixer` and has to be refused. The run is given
  // 30 s.
  auto r = vz::test::run_process({ZODUDU_DRIVER}, {}, std::chrono::seconds(30), input);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<vz::Json> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    // Accepts a last line without a line end, so no reply is lost.
    if (end == std::string::npos) end = r.out.size();
    lines.push_back(vz::Json::parse(r.out.substr(pos, end - pos)));
    pos = end + 1;
  }
  // An ASSERT, because the checks below index up to 6 and must not run on fewer replies.
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0], vz::Json({{"err", kMainOnly}}));
  EXPECT_EQ(lines[1], vz::Json({{"ok", nullptr}}));
  // Saved as `Driver` and read as `DRIVER`: the login rules hold across the process border as
  // well.
  EXPECT_EQ(lines[2], vz::Json({{"ok", "d-pass"}}));
  EXPECT_EQ(lines[3], vz::Json({{"ok", nullptr}}));
  // After the null save the read succeeds with null, so the entry is gone and that is no error.
  EXPECT_EQ(lines[4], vz::Json({{"ok", nullptr}}));
  // Stopping a probe that was never started is no error; it answers with the idle state and
  // session 0.
  EXPECT_EQ(lines[5]["ok"]["phase"], "idle");
  EXPECT_EQ(lines[5]["ok"]["sessionId"], 0);
  // Two minutes is not among the lengths the message names, so the start is refused and no probe
  // runs.
  EXPECT_EQ(lines[6], vz::Json({{"err", "Выберите длительность 1, 5 или 15 минут."}}));
}

// ---- without a secret service ----------------------------------------------------------------------

TEST(NoStore, EveryStoreFailureHasItsText) {
  // The reverse of the fixture's check: with a keyring running these calls would succeed or find
  // nothing, and the failure texts would not appear.
  if (!no_store_mode()) GTEST_SKIP() << "runs without a secret service only";
  // Reading, saving and forgetting each have a failure text of their own. Reading reports an
  // unreachable store as an error, where a missing entry would give none.
  EXPECT_EQ(read_station_password("main", "nobody", "live1").error,
            std::optional<std::string>("Не удалось открыть защищённое хранилище Windows. Введите пароль вручную."));
  EXPECT_EQ(testing_result::failure_of(save_station_password("main", "nobody", "live1", std::string("pw"))),
            std::optional<std::string>("Не удалось сохранить пароль в защищённом хранилище Windows."));
  EXPECT_EQ(testing_result::failure_of(save_station_password("main", "nobody", "live1", std::nullopt)),
            std::optional<std::string>("Не удалось удалить сохранённый пароль из хранилища Windows."));
  // Refusals that come before the store keep their own texts.
  EXPECT_EQ(testing_result::failure_of(save_station_password("main", "nobody", "live1", std::string(""))),
            std::optional<std::string>(kBadPassword));
  // The window is checked first, so this answer is the same with and without a store.
  EXPECT_EQ(testing_result::failure_of(save_station_password("mixer", "nobody", "live1", std::string("pw"))),
            std::optional<std::string>(kMainOnly));
}

}  // namespace

// The environment has to be registered before RUN_ALL_TESTS, which calls its SetUp. gtest takes
// ownership of the object and deletes it, so it is made with new and not freed here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);
  return RUN_ALL_TESTS();
}
