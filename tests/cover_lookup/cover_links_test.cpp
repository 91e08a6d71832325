// Cover links: the addresses opened in the browser and the texts of the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cover_lookup/cover_links.h"
#include "ipc/dispatcher.h"
#include "support/result_text.h"

namespace vz::cover_lookup {
namespace {

namespace fs = std::filesystem;

// A stand-in browser: a script that appends the address it is given to a file.
class FakeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array rather than
    // a pointer to a literal.
    char tmpl[] = "/tmp/vz-cover-links-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const fs::path script = dir_ / "browser.sh";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything runs it. Quoting "$1" keeps an address on one line whatever characters it
    // holds.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    // A file made by ofstream has no execute bit; without this the script could not be started as
    // a command.
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("VZ_BROWSER_COMMAND", script.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VZ_BROWSER_COMMAND");
    ::unsetenv("VZ_COMMONS_HOST");
    fs::remove_all(dir_);
  }
  // The addresses opened so far, once `count` have arrived (bounded wait).
  std::vector<std::string> opened(size_t count) const {
    std::vector<std::string> lines;
    // Polls every 20 ms because the script writes from another process. After ten seconds it
    // returns whatever is there, so a missing address shows up as a failed comparison and not as a
    // hang.
    for (auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      // Each pass reads the file again from its start, so lines of the previous pass must go or
      // they would count twice. A file that does not exist yet simply yields no lines.
      lines.clear();
      std::ifstream in(dir_ / "opened.txt");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
    }
    return lines;
  }

  fs::path dir_;
};

TEST(CleanTextField, DropsControlsKeepsOneHundredSixtyCharactersAndTrims) {
  // The bytes C2 85 are U+0085, a control character beyond ASCII; it is dropped whole, as are \x01
  // and the tab.
  EXPECT_EQ(clean_text_field("  A\x01\tB\xC2\x85  "), "AB");
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  // "ж" takes two bytes in UTF-8, so 160 characters are 320 bytes: the limit counts characters,
  // and no letter is split.
  EXPECT_EQ(clean_text_field(cyrillic), cyrillic.substr(0, 320));
  // 159 spaces and "x" fill the 160 characters, so "yz" is cut off; trimming first would have left
  // "xyz".
  EXPECT_EQ(clean_text_field(std::string(159, ' ') + "xyz"), "x");  // cut before trimming
}

TEST(CoverSearchAddress, ArtistWithAlbumOrTitle) {
  // An album takes the place of the title and turns the search from recordings to releases. An
  // empty field leaves no stray "+" in the query.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"A", "B", "", "https://musicbrainz.org/search?query=A+B&type=recording&method=indexed"},
      {"A", "B", "C", "https://musicbrainz.org/search?query=A+C&type=release&method=indexed"},
      {"", "", "C", "https://musicbrainz.org/search?query=C&type=release&method=indexed"},
      {"", "B", "", "https://musicbrainz.org/search?query=B&type=recording&method=indexed"},
      {"Кино", "", "", "https://musicbrainz.org/search?query=%D0%9A%D0%B8%D0%BD%D0%BE&type=recording&method=indexed"},
      {"AC/DC & Co", "T=1", "",
       "https://musicbrainz.org/search?query=AC%2FDC+%26+Co+T%3D1&type=recording&method=indexed"},
  };
  for (const auto& [artist, title, album, address] : cases)
    EXPECT_EQ(cover_search_address(artist, title, album), address) << artist << "|" << title << "|" << album;
  // Each field holds only blanks and control characters, so nothing is left to search for and
  // there is no address at all.
  EXPECT_EQ(cover_search_address(" \x01", "\t\x7F ", "\xC2\x9F"), std::nullopt);
}

TEST_F(FakeBrowser, OpensTheSearchAndTheCommonsPage) {
  EXPECT_EQ(testing_result::failure_of(open_cover_search_page("A", "B", "")), std::nullopt);
  EXPECT_EQ(opened(1),
            (std::vector<std::string>{"https://musicbrainz.org/search?query=A+B&type=recording&method=indexed"}));
  EXPECT_EQ(testing_result::failure_of(open_commons_page(123)), std::nullopt);
  // at() throws if the second address never arrived, which fails the test instead of reading past
  // the end.
  EXPECT_EQ(opened(2).at(1), "https://commons.wikimedia.org/?curid=123");
  // An address with shell characters reaches the browser as one argument, unchanged.
  EXPECT_EQ(testing_result::failure_of(open_cover_search_page("$(touch x); `id` 'q'", "", "")), std::nullopt);
  EXPECT_EQ(opened(3).at(2),
            "https://musicbrainz.org/search?query=%24%28touch+x%29%3B+%60id%60+%27q%27&type=recording&method=indexed");
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(FakeBrowser, RefusesWithItsTexts) {
  EXPECT_EQ(testing_result::failure_of(open_cover_search_page(" ", "\x01", "")),
            "Введите исполнителя, название или альбом для поиска.");
  // Zero and negative ids are refused alike; 123 and 9 are accepted in the other tests.
  EXPECT_EQ(testing_result::failure_of(open_commons_page(0)), "Некорректная страница Wikimedia Commons.");
  EXPECT_EQ(testing_result::failure_of(open_commons_page(-5)), "Некорректная страница Wikimedia Commons.");
  ::setenv("VZ_COMMONS_HOST", "bad host", 1);
  // The browser command still works here, so this text comes from the unusable host, before any
  // launch.
  EXPECT_EQ(testing_result::failure_of(open_commons_page(5)), "Не удалось открыть источник");
  ::setenv("VZ_BROWSER_COMMAND", "/nonexistent/browser", 1);
  EXPECT_EQ(testing_result::failure_of(open_cover_search_page("A", "", "")),
            "Не удалось открыть браузер для поиска обложки.");
  ::unsetenv("VZ_COMMONS_HOST");
  // With the host override gone the same page id gets as far as the launch, and now the missing
  // browser is what fails.
  EXPECT_EQ(testing_result::failure_of(open_commons_page(5)), "Не удалось открыть браузер для поиска обложки.");
  EXPECT_TRUE(opened(0).empty());
}

// The handler has to answer before dispatch_command returns: `respond` holds a reference to the
// local `reply`, which is gone afterwards.
Reply call(const std::string& name, Json args) {
  static AppContext app;
  std::optional<Reply> reply;
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.app = &app;
  c.respond = [&](Reply r) { reply = std::move(r); };
  EXPECT_TRUE(dispatch_command(std::move(c)));
  return reply.value_or(reply_error("no answer"));  // synchronous: answered before dispatch returns
}

TEST_F(FakeBrowser, CommandsReadTheirArguments) {
  EXPECT_EQ(call("open_cover_search", {{"artist", "A"}, {"title", "B"}, {"album", "C"}}).text, "null");
  EXPECT_EQ(call("open_commons_cover_source", {{"pageId", 9}}).text, "null");
  // Album "C" displaced title "B", which shows that all three arguments reached their own
  // parameters.
  EXPECT_EQ(opened(2), (std::vector<std::string>{"https://musicbrainz.org/search?query=A+C&type=release&method=indexed",
                                                 "https://commons.wikimedia.org/?curid=9"}));
  EXPECT_EQ(call("open_commons_cover_source", {{"pageId", 0}}).text, "Некорректная страница Wikimedia Commons.");
  // A fraction, 2^63 (one more than a signed 64-bit integer can hold) and a number in a string
  // fail while the argument is read. The 0 above is a readable integer and is refused later, with
  // the page's own text.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json{{"pageId", 12.5}}, "invalid args `pageId` for command `open_commons_cover_source`: "},
      {Json{{"pageId", 9223372036854775808ull}}, "invalid args `pageId` for command `open_commons_cover_source`: "},
      {Json{{"pageId", "5"}}, "invalid args `pageId` for command `open_commons_cover_source`: "},
  };
  for (const auto& [args, prefix] : refused) {
    Reply r = call("open_commons_cover_source", args);
    EXPECT_FALSE(r.ok);
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the
    // detail after the prefix is left open.
    EXPECT_EQ(r.text.rfind(prefix, 0), 0u) << r.text;
  }
  Reply missing = call("open_cover_search", {{"artist", "A"}, {"title", "B"}});
  EXPECT_EQ(
      missing.text,
      "invalid args `album` for command `open_cover_search`: command open_cover_search missing required key album");
  EXPECT_EQ(opened(2).size(), 2u);
}

}  // namespace
}  // namespace vz::cover_lookup
