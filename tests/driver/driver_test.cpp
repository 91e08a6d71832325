// The headless command driver as integration tests use it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "broadcast_support/https_stub.h"
#include "driver_support/driver_client.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own temporary folder and an environment that points the driver's profile
// folders into it, so tests share no files or settings.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vz-driver-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A private profile: the driver reads the same per-user folders as the program.
    env_ = {{"APPDATA", (dir_ / "roaming").string()},
            {"LOCALAPPDATA", (dir_ / "local").string()},
            {"XDG_DOCUMENTS_DIR", (dir_ / "docs").string()}};
  }
  // Runs after the test body, when the local DriverClient is already destroyed, so the profile is
  // removed after the client is gone.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(Driver, AnswersProjectFileCommands) {
  test::DriverClient d(env_);
  const std::string p = path("show.vlvcstudio");
  // An answer is an object with either ok or err; a command that has no value to give answers ok
  // with null.
  EXPECT_EQ(d.call("write_project_file", {{"path", p}, {"contents", "{\"name\":\"Эфир\"}"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(d.call("read_project_file", {{"path", p}}), json({{"ok", "{\"name\":\"Эфир\"}"}}));
  // The list holds only the paths that do not exist. The project file is left out because the
  // first call has just written it.
  EXPECT_EQ(d.call("missing_audio_paths", {{"paths", {p, path("gone.mp3")}}}), json({{"ok", {path("gone.mp3")}}}));
  EXPECT_EQ(d.call("read_project_file", json::object()),
            json({{"err",
                   "invalid args `path` for command `read_project_file`: command read_project_file missing "
                   "required key path"}}));
  // Command names are matched with their letter case.
  EXPECT_EQ(d.call("Read_project_file", {{"path", p}}), json({{"err", "Command Read_project_file not found"}}));
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Driver, AnswersInRequestOrderAndFinishesEveryCallAtEndOfInput) {
  // A slow asynchronous read before quick answers: the output still follows the input.
  {
    // The inner block closes the stream, so all 8 MiB are on disk before the driver is asked to
    // read them.
    std::ofstream big(path("big.txt"), std::ios::binary);
    big << std::string(8 << 20, 'a');
  }
  test::DriverClient d(env_);
  // From here requests are sent without waiting for answers, so the slow read is still first in
  // line when the quick ones arrive.
  d.send("read_project_file", {{"path", path("big.txt")}});
  d.send("no_such_command");
  // A line that is not JSON gets an answer of its own and holds its place in the order, whereas
  // the empty line after it gets none.
  d.send_line("not json");
  d.send_line("");
  d.send("missing_audio_paths", {{"paths", json::array()}});
  d.send_line(R"({"cmd":"write_project_file","args":{"path":")" + path("last.txt") + R"(","contents":"x"}})");
  EXPECT_EQ(d.finish(), 0);  // waits for the answers still running
  auto first = d.read_answer();
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)["ok"].is_string());
  EXPECT_EQ((*first)["ok"].get<std::string>().size(), size_t{8 << 20});
  EXPECT_EQ(d.read_answer(), json({{"err", "Command no_such_command not found"}}));
  auto invalid = d.read_answer();
  ASSERT_TRUE(invalid);
  EXPECT_EQ((*invalid)["err"].get<std::string>().rfind("invalid request: ", 0), 0u);
  EXPECT_EQ(d.read_answer(), json({{"ok", json::array()}}));
  EXPECT_EQ(d.read_answer(), json({{"ok", nullptr}}));
  // Six lines went in and five answers were read; a sixth would mean that the empty line had been
  // answered.
  EXPECT_FALSE(d.read_answer(std::chrono::milliseconds(100)));
  // The last request was still carried out although the input ended right behind it.
  EXPECT_TRUE(fs::exists(path("last.txt")));
}

TEST_F(Driver, RefusesArgumentsNestedTooDeeplyAndGoesOnAnswering) {
  test::DriverClient d(env_);
  // One level is counted beyond the brackets in path, so 257 stands for 256 brackets and is the
  // first depth refused. The large counts would endanger the stack of a reader that recursed
  // without a limit.
  for (size_t levels : {size_t{257}, size_t{10000}, size_t{100000}}) {
    const std::string deep = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    d.send_line(R"({"cmd":"read_project_file","args":{"path":)" + deep + "}}");
    EXPECT_EQ(d.read_answer(),
              json({{"err", "invalid args `path` for command `read_project_file`: recursion limit exceeded"}}))
        << levels;
  }
  // At the limit the value reaches the command's own reader.
  d.send_line(R"({"cmd":"read_project_file","args":{"path":)" + std::string(255, '[') + std::string(255, ']') + "}}");
  auto at_limit = d.read_answer();
  ASSERT_TRUE(at_limit);
  EXPECT_NE((*at_limit)["err"].get<std::string>().find("expected a string"), std::string::npos);
  // An ordinary call after the refusals shows that the driver is still running and in step with
  // its input.
  EXPECT_EQ(d.call("missing_audio_paths", {{"paths", json::array()}}), json({{"ok", json::array()}}));
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Driver, AnswersAreValidUtf8WhateverTheRequestHeld) {
  test::DriverClient d(env_);
  // The parser's message quotes the bytes it stopped at; the answer must still be a JSON line.
  for (const std::string& line : {std::string("\xFF\xFE"), std::string("{\"cmd\":\"a\xC3\"}"),
                                  std::string("{\"cmd\":\x80}"), std::string("\xED\xA0\x80")}) {
    // The lines cover different kinds of broken UTF-8: bytes that never occur in it, a lead byte
    // without its continuation, a lone continuation byte, and an encoded surrogate.
    d.send_line(line);
    std::optional<json> answer;
    // The answer has to parse as JSON itself; a bad byte copied into the message unchanged would
    // make the parser throw here.
    ASSERT_NO_THROW(answer = d.read_answer());
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["err"].get<std::string>().rfind("invalid request: ", 0), 0u);
  }
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Driver, MediaPathsThatAreNotRegularFilesAnswerAtOnce) {
  // A FIFO that nobody writes: an open or read of it would wait for good, with the engine locked.
  const std::string fifo = path("fifo.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The NUL is added by count, since a literal "\0" would convert to an empty string. Passed to a
  // C call the path would end at x.mp3, so it is expected to be refused as an invalid argument.
  const std::string with_nul = path("x.mp3") + std::string(1, '\0');
  test::DriverClient d(env_);
  struct Case {
    const char* cmd;
    json args;
    const char* prefix;
  };
  // The FIFO blocks, /dev/zero never ends, and the third path cannot be passed to the system
  // whole.
  for (const std::string& p : {fifo, std::string("/dev/zero"), with_nul}) {
    const std::string why = p == with_nul ? "Invalid argument" : "not a regular file";
    // Built anew for each path because the arguments contain it. Each prefix is the command's own
    // message, while the reason behind it is the same for all four.
    const Case cases[] = {
        {"audio_play", {{"path", p}}, "Не удалось открыть аудиофайл: "},
        {"audio_play_overlay", {{"path", p}, {"duckingDb", -6.0}}, "Не удалось открыть служебную вставку: "},
        {"pfl_play",
         {{"path", p}, {"volume", 0.5}, {"durationMs", 1000}, {"positionMs", 0}},
         "Файл предпрослушивания: "},
        {"transition_preview_play",
         {{"clips",
           {{{"path", p},
             {"startMs", 0},
             {"cueInMs", 0},
             {"cueOutMs", 1000},
             {"fadeInMs", 0},
             {"fadeOutMs", 0},
             {"gain", 1.0}}}},
          {"startMs", 0},
          {"endMs", 1000},
          {"volume", 0.5}},
         "Не удалось открыть файл перехода: "},
    };
    // The limit of ten seconds turns a command that hangs into a failed test.
    for (const Case& c : cases)
      EXPECT_EQ(d.call(c.cmd, c.args, "main", std::chrono::seconds(10)), json({{"err", std::string(c.prefix) + why}}))
          << c.cmd << " " << p;
  }
  EXPECT_EQ(d.call("read_project_file", {{"path", fifo}}, "main", std::chrono::seconds(10)),
            json({{"err", "Не удалось открыть проект: not a regular file"}}));
  // Opening a FIFO for writing alone also waits, in this case for a reader, so saving needs the
  // same refusal as reading.
  EXPECT_EQ(d.call("write_project_file", {{"path", fifo}, {"contents", "x"}}, "main", std::chrono::seconds(10)),
            json({{"err", "Не удалось сохранить проект: not a regular file"}}));
  // The audio commands must still answer after all the refused paths.
  EXPECT_TRUE(d.call("audio_status").contains("ok"));
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Driver, EmptyInputEndsAtOnce) {
  test::DriverClient d(env_);
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Driver, AnswersLibraryFileCommands) {
  fs::create_directories(dir_ / "lib" / "sub");
  // The temporary stream is closed at the end of the statement, so the files are complete before
  // the driver starts. Empty files are enough here, as the listing commands go by name.
  std::ofstream(path("lib/B.mp3")) << "";
  std::ofstream(path("lib/sub/a.flac")) << "";
  std::ofstream(path("lib/list.m3u")) << "B.mp3\nhttp://x/y.mp3\n";
  std::ofstream(path("lib/show.m3u")) << "\xCF\xE5\xF1\xED\xFF\nB.mp3\n";  // Windows-1251
  test::DriverClient d(env_);
  // Subfolders are searched too, and the two playlists in the folder are not reported as audio.
  EXPECT_EQ(d.call("scan_audio_directory", {{"path", path("lib")}}),
            json({{"ok", {path("lib/B.mp3"), path("lib/sub/a.flac")}}}));
  // The folder is given first but B.mp3 comes back first, so the result does not follow the order
  // of the arguments.
  EXPECT_EQ(d.call("expand_audio_paths", {{"paths", {path("lib/sub"), path("lib/B.mp3")}}}),
            json({{"ok", {path("lib/B.mp3"), path("lib/sub/a.flac")}}}));
  // The relative entry is resolved against the folder of the playlist, and the http address is
  // dropped.
  EXPECT_EQ(d.call("read_m3u_file", {{"path", path("lib/list.m3u")}}), json({{"ok", {path("lib/B.mp3")}}}));
  // This listing stays on one level: the subfolder appears as an entry, ahead of the file, and its
  // content does not.
  const json listing = d.call("list_audio_directory", {{"path", path("lib")}});
  EXPECT_EQ(listing["ok"]["entries"], json::parse(R"([{"name":"sub","path":")" + path("lib/sub") +
                                                  R"(","directory":true},{"name":"B.mp3","path":")" +
                                                  path("lib/B.mp3") + R"(","directory":false}])"));
  // With null for the path the listing starts at the root of the file system.
  EXPECT_EQ(d.call("list_audio_directory", {{"path", nullptr}})["ok"]["entries"][0]["path"], "/");
  const json imported = d.call("import_radio_playlist", {{"path", path("lib/show.m3u")}});
  EXPECT_EQ(imported["ok"]["encoding"], "Windows-1251 (предположение; для других языков используйте M3U8)");
  // The first line of show.m3u is not valid UTF-8, so it is decoded as Windows-1251, where the
  // five bytes read as this word. It names no playable file and is reported as an issue, while the
  // second line still becomes an entry.
  EXPECT_EQ(imported["ok"]["issues"][0]["value"], "Песня");
  EXPECT_EQ(imported["ok"]["entries"][0]["path"], path("lib/B.mp3"));
  EXPECT_EQ(d.call("import_radio_playlist", {{"path", path("lib/none.m3u8")}}),
            json({{"err", "Не удалось открыть плейлист: No such file or directory (os error 2)"}}));
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Driver, AnswersCoverCommandsAgainstALocalCommons) {
  vz::testing::HttpsStub stub;
  // "\x89PNG...IHDR" of a 2 x 3 picture and a little more: enough for the picture check.
  const std::string png_base64 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  // A single search result with only the fields needed below. Credit and the licence address are
  // absent on purpose for this test: the answer must fill them in.
  const json page = {
      {"pageid", 77},
      {"title", "File:Cover.png"},
      {"imageinfo",
       {{{"mime", "image/png"},
         {"thumburl", "https://" + stub.host() + "/wikipedia/commons/c.png"},
         {"thumbwidth", 2},
         {"thumbheight", 3},
         {"descriptionurl", "https://" + stub.host() + "/wiki/File:Cover.png"},
         {"extmetadata",
          {{"Artist", {{"value", "<b>Anna</b>"}}}, {"LicenseShortName", {{"value", "Public domain"}}}}}}}}};
  stub.set_routes({{"/w/api.php", {{"body", json({{"query", {{"pages", {page}}}}}).dump()}}},
                   {"/wikipedia/commons/c.png", {{"body_base64", png_base64}}}});
  // A copy of the fixture's environment that sends both the search and the picture download to the
  // stub and makes its certificate known.
  auto env = env_;
  env["VZ_CA_FILE"] = stub.ca_file();
  env["VZ_COMMONS_HOST"] = stub.host();
  env["VZ_COMMONS_UPLOAD_HOST"] = stub.host();
  // The true utility exits at once with success, so opening a source page later in the test starts
  // no browser.
  env["VZ_BROWSER_COMMAND"] = "true";
  test::DriverClient d(env);
  // The markup around the author is stripped, the absent credit becomes an empty string, and the
  // licence address follows from the name "Public domain".
  EXPECT_EQ(d.call("commons_cover_search", {{"query", "cover"}}),
            json({{"ok",
                   {{{"pageId", 77},
                     {"title", "File:Cover.png"},
                     {"author", "Anna"},
                     {"credit", ""},
                     {"license", "Public domain"},
                     {"licenseUrl", "https://creativecommons.org/publicdomain/mark/1.0/"},
                     {"sourceUrl", "https://" + stub.host() + "/wiki/File:Cover.png"}}}}}));
  const json thumb = d.call("commons_cover_thumbnail", {{"pageId", 77}});
  EXPECT_EQ(thumb, json({{"ok", "data:image/png;base64," + png_base64}}));
  EXPECT_EQ(d.call("commons_cover_thumbnail", {{"pageId", 77}}), thumb);
  EXPECT_EQ(stub.requests().size(), 2u);  // one search, one thumbnail: the second came from the cache
  // Relies on the calls since the first search taking less than two seconds together.
  EXPECT_EQ(d.call("commons_cover_search", {{"query", "again"}}),
            json({{"err", "Подождите две секунды перед следующим поиском."}}));
  // Only pages from the current search results can be asked for; 5 was not among them.
  EXPECT_EQ(d.call("commons_cover_thumbnail", {{"pageId", 5}}),
            json({{"err", "Результат поиска устарел. Повторите поиск."}}));
  // A fraction is refused while the arguments are read, before the results are consulted. Only the
  // start of the message is fixed.
  EXPECT_EQ(d.call("commons_cover_thumbnail", {{"pageId", 1.5}})["err"].get<std::string>().rfind(
                "invalid args `pageId` for command `commons_cover_thumbnail`: ", 0),
            0u);
  // Page 77 is still known, so the search refused for coming too soon did not discard the earlier
  // results.
  EXPECT_EQ(d.call("open_commons_cover_source", {{"pageId", 77}}), json({{"ok", nullptr}}));
  // A title of one blank counts as empty, so all three fields are missing and nothing is opened.
  EXPECT_EQ(d.call("open_cover_search", {{"artist", ""}, {"title", " "}, {"album", ""}}),
            json({{"err", "Введите исполнителя, название или альбом для поиска."}}));
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace vz
