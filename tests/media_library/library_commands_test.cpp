// The library's file commands as the user interface calls them: arguments, answers and error texts.
#include <gtest/gtest.h>

#include <future>

#include "ipc/dispatcher.h"
#include "temp_folder.h"

namespace vz {
namespace {

using test::TempFolder;

// Sends one command through the dispatcher and waits for its answer. The AppContext is static, so
// calls from different tests share one state. The promise sits in a shared_ptr that the callback
// also holds: if the answer comes after the wait below has given up, there is still a live promise
// to set.
Reply call(const std::string& name, Json args) {
  static AppContext app;
  auto done = std::make_shared<std::promise<Reply>>();
  auto answer = done->get_future();
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.app = &app;
  c.respond = [done](Reply r) { done->set_value(std::move(r)); };
  EXPECT_TRUE(dispatch_command(std::move(c))) << name;
  // The 30 s bound turns a command that never responds into a failed test instead of a hung run.
  // An error reply is returned so that the caller's own checks can still run.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return reply_error("no answer");
  }
  return answer.get();
}

TEST(LibraryCommands, AnswerTheirRecordsAsJson) {
  TempFolder t;
  const std::string a = t.put("Lib/A.mp3");
  const std::string b = t.put("Lib/sub/b.flac");
  t.put("Lib/c.opus");
  // Entries are relative to the list's own folder, so "sub/b.flac" means Lib/sub/b.flac; the "#x"
  // line must leave no trace in the answer.
  const std::string list = t.put("Lib/list.m3u", "A.mp3\nsub/b.flac\n#x\n");
  const std::string radio = t.put("Lib/show.m3u8", "#EXTINF:2.5,Ж\nA.mp3\nstop.command\n#EXTFOO\n");

  Reply scan = call("scan_audio_directory", {{"path", t.path("Lib")}});
  EXPECT_TRUE(scan.ok);
  // c.opus is missing here but present in the folder listing below: the scan and the listing
  // accept different sets of extensions.
  EXPECT_EQ(scan.text, Json({a, b}).dump());

  Reply listing = call("list_audio_directory", {{"path", t.path("Lib")}});
  EXPECT_TRUE(listing.ok);
  // The folder "sub" is expected before the files. Its path is cut from b at the last slash, which
  // gives Lib/sub.
  EXPECT_EQ(
      Json::parse(listing.text),
      Json::parse(R"({"path":")" + t.path("Lib") + R"(","parent":")" + t.path() + R"(","entries":[)" +
                  R"({"name":"sub","path":")" + b.substr(0, b.rfind('/')) + R"(","directory":true},)" +
                  R"({"name":"A.mp3","path":")" + a + R"(","directory":false},)" + R"({"name":"c.opus","path":")" +
                  t.path("Lib/c.opus") + R"(","directory":false}],)" + R"("truncated":false,"skipped":0})"));
  EXPECT_EQ(listing.text.substr(0, 8), "{\"path\":");  // keys in declared order

  // A missing key, null and a blank string all ask for the list of roots, whose path and parent
  // are both null.
  for (const Json& args : {Json::object(), Json({{"path", nullptr}}), Json({{"path", "  "}})}) {
    Reply roots = call("list_audio_directory", args);
    ASSERT_TRUE(roots.ok) << roots.text;
    const Json j = Json::parse(roots.text);
    EXPECT_TRUE(j["path"].is_null());
    EXPECT_TRUE(j["parent"].is_null());
    EXPECT_EQ(j["entries"][0], Json({{"name", "/"}, {"path", "/"}, {"directory", true}}));
  }

  // b is given directly and found again inside Lib, and "relative.mp3" disappears without an
  // error. A.mp3 comes first although b was passed first.
  EXPECT_EQ(call("expand_audio_paths", {{"paths", {b, t.path("Lib"), "relative.mp3"}}}).text,
            Json({a, b}).dump());  // the same path twice stays once
  EXPECT_EQ(call("expand_audio_paths", {{"paths", Json::array()}}).text, "[]");
  EXPECT_EQ(call("read_m3u_file", {{"path", list}}).text, Json({a, b}).dump());

  Reply imported = call("import_radio_playlist", {{"path", radio}});
  EXPECT_TRUE(imported.ok);
  // Compared as raw text, so key order, explicit nulls and the mix of state_file_present and
  // durationHintMs are all part of the contract. 2.5 s becomes 2500 ms; the stop has no label
  // because the track before it used up "Ж".
  EXPECT_EQ(imported.text,
            R"({"state_file_present":false,"encoding":"UTF-8","entries":[{"kind":"track","path":")" + a +
                R"(","label":"Ж","durationHintMs":2500,"line":2},{"kind":"stop","path":null,"label":null,)"
                R"("durationHintMs":null,"line":3}],"issues":[{"line":4,"value":"#EXTFOO","reason":)"
                R"("Дополнительное поле не перенесено; проверьте переходы и параметры вручную."}]})");
}

TEST(LibraryCommands, WorkErrorsPassUnchangedAndArgumentsAreChecked) {
  TempFolder t;
  const std::string file = t.put("song.mp3");
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // Two kinds of error are listed: texts of the file work, which must arrive without a prefix, and
  // argument errors, which name the argument and the command. A null path is a type error for
  // read_m3u_file, while a missing key has its own wording.
  const std::vector<Case> cases = {
      {"scan_audio_directory", {{"path", file}}, "Выбранная музыкальная папка больше недоступна"},
      {"scan_audio_directory", {{"path", ""}}, "Выбранная музыкальная папка больше недоступна"},
      {"list_audio_directory", {{"path", "Music"}}, "Введите полный путь к папке, например D:\\Музыка"},
      {"read_m3u_file",
       {{"path", t.path("none.m3u")}},
       "Не удалось открыть M3U: No such file or directory (os error 2)"},
      {"import_radio_playlist", {{"path", t.put("list.txt")}}, "Выберите M3U или M3U8, сохранённый из RadioBOSS."},
      {"list_audio_directory",
       {{"path", 5}},
       "invalid args `path` for command `list_audio_directory`: invalid type: integer `5`, expected a string"},
      {"scan_audio_directory", Json::object(),
       "invalid args `path` for command `scan_audio_directory`: command scan_audio_directory missing required key "
       "path"},
      {"expand_audio_paths",
       {{"paths", {"a", 1}}},
       "invalid args `paths` for command `expand_audio_paths`: invalid type: integer `1`, expected a string"},
      {"read_m3u_file",
       {{"path", nullptr}},
       "invalid args `path` for command `read_m3u_file`: invalid type: null, expected a string"},
      {"import_radio_playlist", Json::object(),
       "invalid args `path` for command `import_radio_playlist`: command import_radio_playlist missing required key "
       "path"},
  };
  for (const Case& c : cases) {
    Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.text, c.error) << c.name;
  }
}

}  // namespace
}  // namespace vz
