// The playlist window in the real program under Xvfb, driven by real pointer events (xdotool): opened
// from the main window's File menu as an owned window, a draft built there by double-clicks and the
// add arrow, left idle for a minute and edited again, the draft sent to the end of the on-air list of
// the main window; pictures of the window in the three themes go to the test output folder. Also the
// project file steps (an edit just before closing kept, a project opened into another library), the
// on-air M3U8 export read back by the radio-automation import, the generator's preview, and the backup
// dialog: a backup written and restored, and a restore killed after its journal.
// With a private sound server: the editor's pre-listen heard on the pre-listen output only, refusing a
// backup while it plays, and stopped from the window.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "desktop_session.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;
constexpr const char* kPlaylistTitle = "Velvicast Zodudu 1.0.0 · Плейлисты";

std::filesystem::path output_dir() {
  std::filesystem::path dir = VZ_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

bool run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  Child c = spawn(argv, env);
  auto code = c.wait_exit(30s);
  if (!code) c.stop();
  return code && *code == 0;
}

// A small stored catalog of files under FOLDER, a finished welcome, Russian texts and the dark theme.
const char* kSeedFields =
    "id: 'native-pw-' + i, path: 'FOLDER/track' + i + '.wav', nativePath: 'FOLDER/track' + i + '.wav', "
    "title: 'Song ' + i, artist: 'Band ' + 'ABC'[i % 3], durationMs: 180000 + i * 1000, codec: 'WAV', "
    "kind: 'music', analysisState: 'ready', analysisVersion: 5, availability: 'available'";
const char* kSeedSettings =
    "localStorage.setItem('vlvc-ui-language', 'ru');\n"
    "  localStorage.setItem('velvicast-studio-theme', 'dark');";

// Short WAV files for the stored catalog (track i a sine of 300 + 40 i Hz), and the script that stores it.
std::string seed_catalog(const std::filesystem::path& folder, int seconds = 2) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 6; ++i) {
    const auto file = folder / ("track" + std::to_string(i) + ".wav");
    EXPECT_TRUE(
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=" + std::to_string(300 + 40 * i) + ":duration=" + std::to_string(seconds), file.string()}))
        << file;
  }
  std::string script = store_catalog_script(6, kSeedFields, kSeedSettings);
  for (size_t at; (at = script.find("FOLDER")) != std::string::npos;) script.replace(at, 6, folder.string());
  return script;
}

struct Studio {
  Child child;
  ControlClient control;
  bool start(const XServer& x, const Profile& p, const std::string& name,
             const std::map<std::string, std::string>& extra = {}) {
    const auto socket = p.root / (name + ".sock");
    auto env = p.env(x.display(), socket);
    for (const auto& [k, v] : extra) env[k] = v;
    child = spawn({program_path()}, env, p.root / (name + ".log"));
    return child.pid > 0 && control.connect(socket, 30s);
  }
  json eval(const std::string& window, const std::string& body) { return control.eval(window, body); }
  bool has(const std::string& window, const std::string& selector) {
    try {
      return eval(window, "return document.readyState === 'complete' && !!document.querySelector(" +
                              json(selector).dump() + ")") == true;
    } catch (...) {
      return false;
    }
  }
  // The window shows no notice: no action waits for its answer.
  bool idle() {
    return wait_until(
        [&] { return eval("playlist", "return !document.querySelector('.playlist-window-notice')") == true; }, 10s);
  }
  json windows() { return control.call({{"op", "windows"}})["ok"]; }
  json window(const std::string& label) {
    for (const auto& w : windows())
      if (w["label"] == label) return w;
    return nullptr;
  }
};

// Stores the catalog and reloads until the media pane lists it: a page that has just started may still
// write its own empty catalog over the stored one.
bool seed_until_listed(Studio& s, const std::filesystem::path& folder, int seconds = 2) {
  const std::string script = seed_catalog(folder, seconds);
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.eval("main", script);
    if (wait_until([&] { return new_page(s.control) && s.has("main", ".media-item"); }, 60s)) return true;
  }
  return false;
}

std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + json(label).dump() +
         " || b.getAttribute('aria-label') === " + json(label).dump() + ")";
}

const char* kOnAirRows =
    "return [...document.querySelectorAll('.playlist-table tbody tr .track-cell strong')].map(e => e.textContent)";

std::string music_row(int i) {
  return "document.querySelector('[data-media-id=\"native-pw-" + std::to_string(i) + "\"]')";
}

// Switches the theme through the main window's View menu.
void choose_theme(Studio& studio, const std::string& theme) {
  studio.eval("main", "const pick = {dark: 'Ночная тема', light: 'Светлая тема', warm: 'Тёплая тема'}['" + theme +
                          "']; [...document.querySelectorAll('.main-menu-popover button')].find(b => "
                          "b.textContent.includes(pick)).click(); return 1");
}

// The main window's menu `menu`, opened as the presenter opens it, pictured in the three themes once its
// entry `entry` shows: <name><theme>.png.
void menu_in_the_three_themes(Studio& studio, XServer& x, DesktopInput& input, const std::string& menu,
                              const std::string& entry, const std::string& name) {
  for (const char* theme : {"light", "warm", "dark"}) {
    choose_theme(studio, theme);
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("main", "return document.querySelector('.studio-shell').dataset.palette") == theme; },
        10s))
        << theme;
    ASSERT_TRUE(input.open_menu({studio.control}, menu)) << theme;
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval("main", "const b = " + button(entry) +
                                         "; return !!b && b.getBoundingClientRect().width > 0") == true;
        },
        10s))
        << theme;
    wait_painted(studio.control);
    EXPECT_TRUE(x.screenshot(output_dir() / (name + theme + ".png")));
  }
}

// Pictures of the screen as it stands in each theme (`themes`, in that order), switched through the main
// window's menu, taken once the page of `window` shows it: <name><theme>.png.
void pictures_in_the_three_themes(Studio& studio, XServer& x, const std::string& name,
                                  const std::string& window = "main",
                                  std::vector<const char*> themes = {"dark", "light", "warm"}) {
  for (const char* theme : themes) {
    choose_theme(studio, theme);
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval(window, "return document.querySelector('.studio-shell').dataset.palette") == theme; },
        10s))
        << theme;
    wait_painted(studio.control, window);
    EXPECT_TRUE(x.screenshot(output_dir() / (name + theme + ".png")));
  }
}

// Closes the playlist window from its own button once no action waits for its answer.
bool close_editor(Studio& studio, DesktopInput& input) {
  return studio.idle() && input.click({studio.control, "playlist", kPlaylistTitle}, button("Закрыть")) &&
         wait_until([&] { return studio.window("playlist").is_null(); }, 10s);
}

class PlaylistWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
  }
  std::unique_ptr<XServer> x_;
};

TEST_F(PlaylistWindowTest, ADraftBuiltInTheWindowGoesToTheEndOfTheOnAirList) {
  Profile profile;
  const auto draft_file = profile.root / "documents" / "Вечер.vlvcdraft";
  std::filesystem::create_directories(draft_file.parent_path());
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({draft_file.string()}).dump() << "\n";
  DesktopInput input(x_->display(), {.click_delay = 80});
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "studio", {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}}));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));

  // View menu → the playlist editor: an owned window of the main window. The menu with its entry is
  // pictured in the three themes first.
  ASSERT_NO_FATAL_FAILURE(menu_in_the_three_themes(studio, *x_, input, "Вид", "Редактор плейлистов", "view-menu-"));
  ASSERT_TRUE(input.click({studio.control}, button("Редактор плейлистов")));
  ASSERT_TRUE(wait_until([&] { return studio.window("playlist").is_object(); }, 30s));
  const json w = studio.window("playlist");
  EXPECT_EQ(w["owner"], "main");
  EXPECT_EQ(w["title"], kPlaylistTitle);
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kPlaylistTitle); }, 30s));
  ASSERT_TRUE(wait_until([&] { return studio.has("playlist", "[data-media-id]"); }, 30s))
      << "the window never showed the library of the main window's snapshot";
  EXPECT_EQ(studio.eval("playlist", "return document.documentElement.classList.contains('playlist-window-document')"),
            true);

  // Two tracks by double-click, one by the add arrow of its row.
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, music_row(2), {.repeat = 2}));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == 1; }, 10s));
  ASSERT_TRUE(studio.idle());
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, music_row(0), {.repeat = 2}));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == 2; }, 10s));
  ASSERT_TRUE(studio.idle());
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle},
                          music_row(4) + ".querySelector('[aria-label=\"Добавить в подготовку\"]')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == 3; }, 10s));
  // The draft lives in the main window: the same three rows there, in that order.
  const json stored = studio.eval(
      "main",
      "return JSON.parse(localStorage.getItem('vlvc-preparation-playlist-v1')).entries.map(e => e.media.title)");
  EXPECT_EQ(stored, json::array({"Song 2", "Song 0", "Song 4"}));
  // The last row moved up by its button.
  ASSERT_TRUE(studio.idle());
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle},
                          "document.querySelectorAll('[data-entry-id]')[2].querySelector('[aria-label=\"Выше\"]')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("playlist",
                           "return [...document.querySelectorAll('[data-entry-id] .playlist-row-title')].map(e => "
                           "e.textContent).join('|')") == "Band C — Song 2|Band B — Song 4|Band A — Song 0";
      },
      10s));

  // Pictures in the three themes, switched in the main window; the window follows the snapshot.
  ASSERT_NO_FATAL_FAILURE(pictures_in_the_three_themes(studio, *x_, "playlist-window-", "playlist"));

  ASSERT_TRUE(studio.idle());
  // Left alone for a minute (nothing changes in the main window), the editor stays connected: it never
  // shows the waiting notice, and then takes an edit at once.
  EXPECT_FALSE(wait_until(
      [&] { return studio.eval("playlist", "return !!document.querySelector('.playlist-window-notice')") == true; },
      60s))
      << studio.eval("playlist", "return document.querySelector('.playlist-window-notice')?.textContent ?? ''").dump();
  // The edit: a library row dragged with the pointer onto the upper part of the draft's first row lands
  // before it.
  const json from = studio.eval("playlist", "const b = " + music_row(1) +
                                                ".querySelector('.playlist-row-title').getBoundingClientRect(); "
                                                "return [Math.round(b.left + 20), Math.round(b.top + b.height / 2)]");
  ASSERT_TRUE(input.drag_onto(kPlaylistTitle, from[0].get<int>(), from[1].get<int>(),
                              {studio.control, "playlist", kPlaylistTitle},
                              "document.querySelector('[data-entry-id]')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("playlist",
                           "return [...document.querySelectorAll('[data-entry-id] .playlist-row-title')].map(e => "
                           "e.textContent).join('|')") ==
               "Band B — Song 1|Band C — Song 2|Band B — Song 4|Band A — Song 0";
      },
      10s))
      << studio
             .eval(
                 "playlist",
                 "return [...document.querySelectorAll('[data-entry-id] .playlist-row-title')].map(e => e.textContent)")
             .dump()
      << studio.eval("playlist", "return document.querySelector('.playlist-error')?.textContent ?? ''").dump();
  ASSERT_TRUE(studio.idle());
  // "В конец эфира": copies at the end of the on-air list, playback not started.
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, button("В конец эфира")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("main", "return document.querySelectorAll('.playlist-table tbody tr').length") == 4; },
      10s));
  EXPECT_EQ(studio.eval("main",
                        "return [...document.querySelectorAll('.playlist-table tbody tr .track-cell strong')].map(e => "
                        "e.textContent)"),
            json::array({"Band B — Song 1", "Band C — Song 2", "Band B — Song 4", "Band A — Song 0"}));
  EXPECT_EQ(studio.eval("playlist", "return document.querySelector('.playlist-notice')?.textContent"),
            "Копия добавлена в конец эфирного плейлиста. Воспроизведение не запускалось.");

  // An on-air row dragged with the pointer out of the main window onto the upper part of the draft's first
  // row: a copy of it goes before that row, and the on-air list keeps its rows.
  ASSERT_TRUE(studio.idle());
  const json on_air_row = studio.eval("main",
                                      "const b = document.querySelectorAll('.playlist-table tbody tr')[1]"
                                      ".querySelector('.track-cell strong').getBoundingClientRect(); "
                                      "return [Math.round(b.left + 20), Math.round(b.top + b.height / 2)]");
  // The editor lies above the main window: it is moved below the row first, so that the press lands on
  // the row itself.
  const auto main_at = input.position(kMainTitle);
  const int below_row = main_at.second + on_air_row[1].get<int>() + 60;
  ASSERT_TRUE(input.move(kPlaylistTitle, main_at.first, below_row));
  ASSERT_TRUE(wait_until([&] { return input.position(kPlaylistTitle).second >= below_row - 30; }, 10s))
      << input.position(kPlaylistTitle).second << " of " << below_row;
  ASSERT_TRUE(input.drag_onto(kMainTitle, on_air_row[0].get<int>(), on_air_row[1].get<int>(),
                              {studio.control, "playlist", kPlaylistTitle},
                              "document.querySelectorAll('[data-entry-id]')[0]"));
  const char* draft_rows =
      "return [...document.querySelectorAll('[data-entry-id] .playlist-row-title')].map(e => e.textContent).join('|')";
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("playlist", draft_rows) ==
               "Band C — Song 2|Band B — Song 1|Band C — Song 2|Band B — Song 4|Band A — Song 0";
      },
      10s))
      << studio.eval("playlist", draft_rows).dump();
  EXPECT_EQ(studio.eval("main", kOnAirRows),
            json::array({"Band B — Song 1", "Band C — Song 2", "Band B — Song 4", "Band A — Song 0"}));
  const json ids = studio.eval(
      "main", "return JSON.parse(localStorage.getItem('vlvc-preparation-playlist-v1')).entries.map(e => e.id)");
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(std::set<json>(ids.begin(), ids.end()).size(), 5u);
  for (const auto& id : ids) EXPECT_EQ(id.get<std::string>().rfind("draft-", 0), 0u) << id;

  // A library row of the main window's media pane dragged with the pointer onto the lower part of the
  // draft's second row lands after that row. The editor is moved below the library row first.
  ASSERT_TRUE(studio.idle());
  const json library_row =
      studio.eval("main",
                  "const r = [...document.querySelectorAll('.media-pane .media-item')].find(i => "
                  "i.getBoundingClientRect().height > 0); if (!r) return null; const b = "
                  "r.querySelector('.media-copy').getBoundingClientRect(); return [Math.round(b.left "
                  "+ 20), Math.round(b.top + b.height / 2), r.dataset.path]");
  ASSERT_TRUE(library_row.is_array()) << library_row.dump();
  const int below_library_row = input.position(kMainTitle).second + library_row[1].get<int>() + 60;
  ASSERT_TRUE(input.move(kPlaylistTitle, main_at.first, below_library_row));
  ASSERT_TRUE(wait_until([&] { return input.position(kPlaylistTitle).second >= below_library_row - 30; }, 10s))
      << input.position(kPlaylistTitle).second << " of " << below_library_row;
  const char* draft_paths =
      "return JSON.parse(localStorage.getItem('vlvc-preparation-playlist-v1')).entries.map(e => e.media?.nativePath "
      "?? e.media?.path ?? e.kind)";
  json expected_paths = studio.eval("main", draft_paths);
  ASSERT_EQ(expected_paths.size(), 5u);
  expected_paths.insert(expected_paths.begin() + 2, library_row[2]);
  ASSERT_TRUE(input.drag_onto(kMainTitle, library_row[0].get<int>(), library_row[1].get<int>(),
                              {studio.control, "playlist", kPlaylistTitle},
                              "document.querySelectorAll('[data-entry-id]')[1]", {}, 0.75));
  ASSERT_TRUE(wait_until([&] { return studio.eval("main", draft_paths).size() == 6; }, 10s))
      << studio.eval("main", draft_paths).dump();
  EXPECT_EQ(studio.eval("main", draft_paths), expected_paths);
  EXPECT_EQ(studio.eval("main", kOnAirRows),
            json::array({"Band B — Song 1", "Band C — Song 2", "Band B — Song 4", "Band A — Song 0"}));
  // The editor with both rows dropped into it, below the main window's lists, in the three themes.
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == 6; }, 10s));
  ASSERT_NO_FATAL_FAILURE(
      pictures_in_the_three_themes(studio, *x_, "playlist-window-dropped-", "playlist", {"light", "warm", "dark"}));

  // A save whose file is written but which the recent list cannot take: the window says so in its own
  // words instead of reporting a plain success.
  ASSERT_TRUE(studio.idle());
  studio.eval("main",
              "const set = Storage.prototype.setItem; window.__vzSetItem = set; "
              "Storage.prototype.setItem = function (k, v) { if (k === 'vlvc-playlist-library-v1') "
              "throw new DOMException('full', 'QuotaExceededError'); return set.call(this, k, v); }; return 1");
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, button("Сохранить")));
  const std::string not_listed =
      "Файл сохранён, но список недавних плейлистов не обновлён. Откройте файл через «Открыть».";
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("playlist", "return document.querySelector('.playlist-error')?.textContent ?? ''") ==
               not_listed;
      },
      30s))
      << studio.eval("playlist", "return document.querySelector('.playlist-error, .playlist-notice')?.textContent")
             .dump();
  EXPECT_TRUE(std::filesystem::exists(draft_file));
  EXPECT_FALSE(studio.has("playlist", ".playlist-notice"));
  ASSERT_NO_FATAL_FAILURE(
      pictures_in_the_three_themes(studio, *x_, "playlist-window-not-listed-", "playlist", {"light", "warm", "dark"}));
  studio.eval("main", "Storage.prototype.setItem = window.__vzSetItem; return 1");

  // Closing from its own button destroys the window; the draft stays in the studio.
  ASSERT_TRUE(close_editor(studio, input));
  EXPECT_EQ(
      studio.eval("main", "return JSON.parse(localStorage.getItem('vlvc-preparation-playlist-v1')).entries.length"), 6);
  studio.child.stop();
}

// Chooses `item` of the main menu `top`.
bool menu(Studio& s, DesktopInput& in, const std::string& item, const std::string& top = "Файл") {
  if (!in.open_menu({s.control}, top)) return false;
  if (!wait_until(
          [&] {
            return s.eval("main",
                          "const b = " + button(item) + "; return !!b && b.getBoundingClientRect().width > 0") == true;
          },
          15s))
    return false;
  return in.click({s.control}, button(item));
}

// Ends the program the way the page does it (the window destroyed) and waits for the exit.
bool destroy(Studio& s) {
  s.control.call({{"op", "eval"},
                  {"window", "main"},
                  {"script",
                   "setTimeout(() => window.webkit.messageHandlers.vlvc.postMessage({cmd: "
                   "'plugin:window|destroy', args: {}}), 200); return 1"}});
  auto code = s.child.wait_exit(20s);
  return code.has_value() && *code == 0;
}

TEST_F(PlaylistWindowTest, AProjectSavedAndOpenedAgainAndAnUnsavedChangeRecoveredAfterAKill) {
  Profile profile;
  const auto file = profile.root / "documents" / "Утренний эфир.vlvcstudio";
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({file.string()}).dump() << "\n" << json::array({file.string()}).dump() << "\n";
  const std::map<std::string, std::string> env{{"VZ_FILE_DIALOG_ANSWERS", answers.string()},
                                               {"VZ_MESSAGE_BOX_ANSWER", "ok"}};
  DesktopInput input(x_->display(), {.click_delay = 80});
  json rows;
  json pads;
  {
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "first", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
    ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    // Two rows on the on-air list by double-clicks in the media pane.
    for (int i : {3, 1}) {
      ASSERT_TRUE(input.click({studio.control},
                              "[...document.querySelectorAll('.media-item')].find(r => r.textContent.includes('Song " +
                                  std::to_string(i) + "'))",
                              {.repeat = 2}));
    }
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 2; }, 20s));
    rows = studio.eval("main", kOnAirRows);
    EXPECT_TRUE(wait_until(
        [&] { return studio.eval("main", "return document.title").get<std::string>().rfind("● ", 0) == 0; }, 10s))
        << "the unsaved change is marked in the title";
    ASSERT_TRUE(menu(studio, input, "Сохранить как файл…"));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file); }, 20s));
    EXPECT_TRUE(wait_until([&] { return studio.eval("main", "return document.title") == kMainTitle; }, 10s));
    // The page sends its compact text and the shell lays it out: the file must be the very text the page's
    // JSON.stringify(project, null, 2) writes, as studios before it wrote their files.
    const std::string text{std::istreambuf_iterator<char>(std::ifstream(file, std::ios::binary).rdbuf()), {}};
    EXPECT_EQ(
        studio.eval("main", "const t = " + json(text).dump() + "; return JSON.stringify(JSON.parse(t), null, 2) === t"),
        true);
    const json saved = json::parse(text);
    EXPECT_EQ(saved["version"], 2);
    ASSERT_EQ(saved["playlist"].size(), 2u);
    EXPECT_EQ(saved["playlist"][0]["media"]["title"], "Song 3");
    EXPECT_GT(saved["playlist"][0]["cueOutMs"].get<double>(), 0);
    EXPECT_EQ(saved["cartPads"].size(), 12u);
    pads = saved["cartPads"];
    ASSERT_TRUE(destroy(studio));
  }
  {
    // A new empty project, then the file opened again: the same rows, cues and pads.
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "second", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows) == rows; }, 20s))
        << "the saved project at start";
    ASSERT_TRUE(menu(studio, input, "Новый проект"));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).empty(); }, 20s));
    ASSERT_TRUE(menu(studio, input, "Открыть проект…"));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows) == rows; }, 20s));
    const json records = studio.eval("main", vz::test::kProjectRecordsScript);
    ASSERT_TRUE(records["project"].is_string());
    const json opened = json::parse(records["project"].get<std::string>());
    std::ifstream in(file);
    const json saved = json::parse(in);
    for (size_t i = 0; i < 2; ++i)
      for (const char* key : {"id", "kind", "cueInMs", "cueOutMs", "fadeInMs", "fadeOutMs", "overlapNextMs"})
        EXPECT_EQ(opened["playlist"][i][key], saved["playlist"][i][key]) << i << " " << key;
    EXPECT_EQ(opened["cartPads"], pads);
    EXPECT_TRUE(records["autosave"].is_null());

    // An unsaved change, its autosave, then the studio killed.
    ASSERT_TRUE(input.click({studio.control},
                            "[...document.querySelectorAll('.media-item')].find(r => r.textContent.includes('Song 5'))",
                            {.repeat = 2}));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 3; }, 20s));
    ASSERT_TRUE(
        wait_until([&] { return studio.eval("main", vz::test::kProjectRecordsScript)["autosave"].is_string(); }, 20s))
        << "no autosave 2.5 s after the change";
    EXPECT_EQ(studio.eval("main", vz::test::kProjectRecordsScript)["session"], "running");
    ::kill(studio.child.pid, SIGKILL);
    ASSERT_TRUE(studio.child.wait_exit(10s).has_value());
  }
  {
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "third", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", "[data-testid=recovered-notice]"); }, 60s))
        << "the recovered autosave is not announced";
    EXPECT_EQ(studio.eval("main", kOnAirRows).size(), 3u);
    EXPECT_NE(studio.eval("main", "return document.querySelector('[data-testid=recovered-notice]').textContent")
                  .get<std::string>()
                  .find("Восстановлена аварийная автокопия"),
              std::string::npos);
    EXPECT_EQ(studio.eval("main", "return document.title").get<std::string>().rfind("● ", 0), 0u);
    studio.child.stop();
  }
}

// The message boxes the program has shown so far (logged instead of shown in the test profile).
std::vector<json> message_boxes(const Profile& p) {
  std::vector<json> out;
  std::ifstream in(p.root / "message-boxes.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

bool any_box_says(const Profile& p, const std::string& text) {
  for (const auto& box : message_boxes(p))
    if (box["text"].get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

// Closes the main window as its title bar's close button does and waits for the program's exit. A request
// the window manager drops (the window still settling) never reaches the shell, and one the shell holds
// back before the page's close guard listens asks nothing: either is sent again, as a presenter clicks once
// more. A request that reached the page is not repeated; its close question is waited for.
std::optional<int> close_main_window(Studio& studio, XServer& x, const Profile& profile) {
  auto held = [&]() -> size_t {
    try {
      size_t n = 0;
      for (const auto& line : studio.control.call({{"op", "trace"}})["ok"])
        if (line == "close-requested main held") ++n;
      return n;
    } catch (const std::exception&) {
      return SIZE_MAX;  // the control socket closed: the program is ending
    }
  };
  const size_t boxes = message_boxes(profile).size();
  for (int attempt = 1; attempt <= 5 && message_boxes(profile).size() == boxes; ++attempt) {
    const size_t before = held();
    if (before == SIZE_MAX) break;
    if (!x.request_close(kMainTitle)) std::fprintf(stderr, "close request %d: no window to send it to\n", attempt);
    if (!wait_until([&] { return held() > before; }, 10s)) {
      std::fprintf(stderr, "close request %d: not held back by the shell in 10 s, sent again\n", attempt);
      continue;
    }
    if (!wait_until([&] { return message_boxes(profile).size() > boxes; }, 30s))
      std::fprintf(stderr, "close request %d: held back, but no close question in 30 s (the page titled %s)\n", attempt,
                   [&] {
                     try {
                       return studio.eval("main", "return document.title").dump();
                     } catch (const std::exception& e) {
                       return std::string(e.what());
                     }
                   }()
                       .c_str());
  }
  return studio.child.wait_exit(60s);
}

// A catalog like seed_catalog's under another folder, with its own ids and titles ("Tune 0" …).
std::string seed_other_catalog(const std::filesystem::path& folder) {
  std::string script = seed_catalog(folder);
  for (size_t at; (at = script.find("native-pw-")) != std::string::npos;) script.replace(at, 10, "native-b-");
  for (size_t at; (at = script.find("'Song '")) != std::string::npos;) script.replace(at, 7, "'Tune '");
  return script;
}

TEST_F(PlaylistWindowTest, AnEditMadeJustBeforeClosingIsInTheProjectAfterTheNextStart) {
  Profile profile;
  const std::map<std::string, std::string> env{{"VZ_MESSAGE_BOX_ANSWER", "ok"}};
  DesktopInput input(x_->display(), {.click_delay = 80});
  {
    // A clean start closed again: the close question says nothing about unsaved changes.
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "clean", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
    ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    EXPECT_EQ(studio.eval("main", "return document.title"), kMainTitle);
    const auto code = close_main_window(studio, *x_, profile);
    ASSERT_TRUE(code.has_value()) << "the clean studio did not close";
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(any_box_says(profile, "Вы уверены, что хотите закрыть Velvicast Zodudu?"));
    EXPECT_FALSE(any_box_says(profile, "Есть несохранённые изменения.")) << "a clean start asked about unsaved changes";
  }
  std::string autosave_before_close;
  {
    // A row added, and the window closed at once: well inside the 2.5 s of the autosave's own timer.
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "edit", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    ASSERT_TRUE(input.click({studio.control},
                            "[...document.querySelectorAll('.media-item')].find(r => r.textContent.includes('Song 2'))",
                            {.repeat = 2}));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 1; }, 20s));
    const json autosave = studio.eval("main", vz::test::kProjectRecordsScript)["autosave"];
    autosave_before_close = autosave.is_string() ? autosave.get<std::string>() : "";
    const std::string title = studio.eval("main", "return document.title");
    EXPECT_EQ(title, std::string("● ") + kMainTitle);
    const auto code = close_main_window(studio, *x_, profile);
    ASSERT_TRUE(code.has_value()) << "the studio did not close";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(any_box_says(profile, "Есть несохранённые изменения. Автокопия останется на компьютере."));
  }
  EXPECT_EQ(autosave_before_close.find("Song 2"), std::string::npos)
      << "the edit was autosaved by the timer before the close; the close's own save was not what kept it";
  {
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "after", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows) == json::array({"Band C — Song 2"}); }, 20s))
        << studio.eval("main", kOnAirRows).dump();
    // Closed normally: shown as unsaved, not announced as a crash recovery.
    EXPECT_FALSE(studio.has("main", "[data-testid=recovered-notice]"));
    EXPECT_EQ(studio.eval("main", "return document.title"), std::string("● ") + kMainTitle);
    studio.child.stop();
  }
}

TEST_F(PlaylistWindowTest, AProjectOpenedIntoAnotherLibraryIsMergedChecksItsFilesAndKeepsItsStationName) {
  Profile first;
  const auto file = first.root / "documents" / "Станция А.vlvcstudio";
  DesktopInput input(x_->display(), {.click_delay = 80});
  {
    const auto answers = first.root / "file-dialog-answers.jsonl";
    std::ofstream(answers) << json::array({file.string()}).dump() << "\n";
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, first, "a", {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}}));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
    ASSERT_TRUE(seed_until_listed(studio, first.root / "A"));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    for (int i : {1, 3})
      ASSERT_TRUE(input.click({studio.control},
                              "[...document.querySelectorAll('.media-item')].find(r => r.textContent.includes('Song " +
                                  std::to_string(i) + "'))",
                              {.repeat = 2}));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 2; }, 20s));
    ASSERT_TRUE(menu(studio, input, "Сохранить как файл…"));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file); }, 20s));
    ASSERT_TRUE(destroy(studio));
  }
  // The file carries its own station name; one file of its library is gone by the time it is opened.
  json saved;
  {
    std::ifstream in(file);
    saved = json::parse(in);
  }
  EXPECT_EQ(saved["stationName"], "Моя станция") << "the default station name of a new project";
  EXPECT_EQ(saved["mediaLibrary"].size(), 6u);
  saved["stationName"] = "Радио Утро";
  std::ofstream(file) << saved.dump(2);
  std::filesystem::remove(first.root / "A" / "track5.wav");

  Profile second;
  const auto answers = second.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({file.string()}).dump() << "\n";
  Studio studio;
  ASSERT_TRUE(
      studio.start(*x_, second, "b", {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}, {"VZ_MESSAGE_BOX_ANSWER", "ok"}}));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  const std::string seed_b = seed_other_catalog(second.root / "B");
  for (int attempt = 0; attempt < 3; ++attempt) {
    studio.eval("main", seed_b);
    if (wait_until([&] { return new_page(studio.control) && studio.has("main", ".media-item"); }, 60s)) break;
  }
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  ASSERT_TRUE(x_->resize_window(kMainTitle, 1600, 1000));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("main", "return document.querySelectorAll('.media-item').length") == 6; }, 20s));
  ASSERT_TRUE(menu(studio, input, "Открыть проект…"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("main", kOnAirRows) == json::array({"Band B — Song 1", "Band A — Song 3"});
      },
      20s))
      << studio.eval("main", kOnAirRows).dump();
  EXPECT_FALSE(any_box_says(second, "Текущий проект изменён.")) << "a clean start counted as changed";
  // Both libraries, the project's missing file marked, and nothing unsaved.
  EXPECT_TRUE(wait_until(
      [&] { return studio.eval("main", "return document.querySelectorAll('.media-item').length") == 12; }, 20s))
      << studio.eval("main", "return document.querySelectorAll('.media-item').length").dump();
  EXPECT_TRUE(wait_until(
      [&] {
        return studio.eval("main",
                           "return [...document.querySelectorAll('.media-item.missing-media')].map(r => "
                           "r.textContent.includes('Song 5'))") == json::array({true});
      },
      20s))
      << studio
             .eval("main", "return [...document.querySelectorAll('.media-item.missing-media')].map(r => r.textContent)")
             .dump();
  EXPECT_EQ(studio.eval("main", "return document.title"), kMainTitle);
  EXPECT_FALSE(wait_until([&] { return studio.eval("main", "return document.title") != kMainTitle; }, 3s))
      << "the opened project turned unsaved on its own";
  EXPECT_TRUE(x_->screenshot(output_dir() / "project-opened-into-another-library.png"));
  // Saved again: its station name is still its own.
  const auto before = std::filesystem::last_write_time(file);
  ASSERT_TRUE(menu(studio, input, "Сохранить проект"));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::last_write_time(file) != before; }, 20s));
  std::ifstream in(file);
  const json again = json::parse(in);
  EXPECT_EQ(again["stationName"], "Радио Утро");
  EXPECT_EQ(again["mediaLibrary"].size(), 12u);
  studio.child.stop();
}

TEST_F(PlaylistWindowTest, TheOnAirListExportedAsM3u8ComesBackTheSameAndTheGeneratorPreviewsItsFirstRows) {
  Profile profile;
  const auto list = profile.root / "documents" / "Эфир.m3u8";
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({list.string()}).dump() << "\n" << json::array({list.string()}).dump() << "\n";
  DesktopInput input(x_->display(), {.click_delay = 80});
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "studio",
                           {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}, {"VZ_MESSAGE_BOX_ANSWER", "ok"}}));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  ASSERT_TRUE(x_->resize_window(kMainTitle, 1600, 1000));
  for (int i : {4, 0, 2})
    ASSERT_TRUE(input.click({studio.control},
                            "[...document.querySelectorAll('.media-item')].find(r => r.textContent.includes('Song " +
                                std::to_string(i) + "'))",
                            {.repeat = 2}));
  ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 3; }, 20s));
  const json rows = studio.eval("main", kOnAirRows);

  // The Плейлист menu as the presenter opens it, pictured in the three themes.
  ASSERT_NO_FATAL_FAILURE(menu_in_the_three_themes(studio, *x_, input, "Плейлист", "Экспорт M3U8…", "playlist-menu-"));

  // Exported from the Плейлист menu, then imported again: the same three rows after the first three.
  ASSERT_TRUE(menu(studio, input, "Экспорт M3U8…", "Плейлист"));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(list); }, 20s));
  std::string text;
  ASSERT_TRUE(wait_until(
      [&] {
        std::ifstream in(list, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        return text.size() > 8;
      },
      10s));
  const std::string folder = (profile.root / "music").string();
  EXPECT_EQ(text, "#EXTM3U\r\n#EXTINF:184,Band B - Song 4\r\n" + folder +
                      "/track4.wav\r\n#EXTINF:180,Band A - Song 0\r\n" + folder +
                      "/track0.wav\r\n#EXTINF:182,Band C - Song 2\r\n" + folder + "/track2.wav\r\n");
  ASSERT_TRUE(menu(studio, input, "Импорт M3U…", "Плейлист"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", "[data-testid=import-summary]"); }, 20s));
  ASSERT_TRUE(input.click({studio.control}, button("Добавить в конец плейлиста")));
  ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 6; }, 20s));
  const json all = studio.eval("main", kOnAirRows);
  EXPECT_EQ(json(std::vector<json>(all.begin() + 3, all.end())), rows);

  // The generator from the Плейлист menu: 15 minutes without repetition rules fill completely; its preview
  // lists the rows from the start time on.
  ASSERT_TRUE(menu(studio, input, "Генератор плейлиста…", "Плейлист"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".generator-dialog"); }, 10s));
  const std::string zone = studio.eval("main", "return Intl.DateTimeFormat().resolvedOptions().timeZone");
  EXPECT_EQ(studio.eval("main", "return document.querySelector('[data-testid=generator-intro]').textContent"),
            "Создаёт отдельный черновик. Текущий эфир не меняется. Время: " + zone + " (часовой пояс компьютера).");
  auto field = [](const std::string& label) {
    return "[...document.querySelectorAll('.generator-dialog label')].find(l => l.querySelector('span')?.textContent "
           "=== " +
           json(label).dump() + ").querySelector('input')";
  };
  // Two more categories with their own tags; removing the one in the middle leaves the last its tags.
  auto category = [](int row, int input) {
    return "document.querySelectorAll('[data-testid=generator-category]')[" + std::to_string(row) +
           "].querySelectorAll('input')[" + std::to_string(input) + "]";
  };
  const char* kCategoryTags =
      "return [...document.querySelectorAll('[data-testid=generator-category]')].map(r => "
      "r.querySelectorAll('input')[1].value)";
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(input.click({studio.control}, button("Категория")));
  ASSERT_TRUE(wait_until([&] { return studio.eval("main", kCategoryTags).size() == 3; }, 15s));
  ASSERT_TRUE(input.retype({studio.control}, category(1, 1), "night"));
  ASSERT_TRUE(input.retype({studio.control}, category(2, 1), "morning, jazz"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("main", kCategoryTags) == json::array({"", "night", "morning, jazz"});
      },
      15s))
      << studio.eval("main", kCategoryTags).dump();
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelectorAll('[data-testid=generator-category]')[1].querySelector('button')"));
  EXPECT_TRUE(wait_until(
      [&] {
        return studio.eval("main", kCategoryTags) == json::array({"", "morning, jazz"});
      },
      15s))
      << studio.eval("main", kCategoryTags).dump();
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelectorAll('[data-testid=generator-category]')[1].querySelector('button')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("main", kCategoryTags) == json::array({""}); }, 15s));
  ASSERT_TRUE(input.retype({studio.control}, field("Часов"), "0.25"));
  for (const char* rule : {"Исполнитель", "Песня / дубликат"})
    ASSERT_TRUE(input.retype({studio.control}, field(rule), "0"));
  ASSERT_TRUE(input.click({studio.control}, button("Сгенерировать")));
  // The preview is read once it lists the rows of the first minutes (at least five).
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("main",
                           "return document.querySelectorAll('[data-testid=generator-preview] li').length >= 5") ==
               true;
      },
      30s))
      << studio.eval("main", "return document.querySelector('.generator-dialog')?.textContent ?? 'closed'").dump();
  const json preview =
      studio.eval("main",
                  "return [...document.querySelectorAll('[data-testid=generator-preview] li')].map(li => "
                  "[li.querySelector('.generator-preview-start').textContent, "
                  "li.querySelector('.generator-preview-title').textContent])");
  ASSERT_GE(preview.size(), 5u) << preview.dump();
  EXPECT_EQ(preview[0][0], "00:00");
  for (const auto& row : preview) EXPECT_EQ(row[1].get<std::string>().rfind("Band ", 0), 0u) << row.dump();
  EXPECT_NE(studio.eval("main", "return document.querySelector('[data-testid=generator-result]').textContent")
                .get<std::string>()
                .find("интервал покрыт"),
            std::string::npos);
  ASSERT_NO_FATAL_FAILURE(pictures_in_the_three_themes(studio, *x_, "generator-preview-"));
  // Its date in the Russian order.
  const std::string date =
      studio.eval("main", "return document.querySelector('.generator-dialog input.date-field').value");
  EXPECT_TRUE(date.size() == 10 && date[2] == '.' && date[5] == '.') << date;
  // Taken into the draft (not the air): the editor opens with it and the media pane shows its library.
  const char* kComputerTab = "document.querySelector('.media-tabs [role=tab]:nth-child(2)')";
  studio.eval("main", std::string(kComputerTab) + ".click(); return 1");
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("main", std::string("return ") + kComputerTab + ".getAttribute('aria-selected')") == "true";
      },
      15s));
  ASSERT_TRUE(input.click({studio.control}, button("В подготовку, не в эфир")));
  ASSERT_TRUE(wait_until([&] { return studio.window("playlist").is_object(); }, 30s));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == preview.size();
      },
      30s));
  EXPECT_EQ(studio.eval("main", kOnAirRows).size(), 6u);
  EXPECT_EQ(studio.eval("main", "return document.querySelector('.media-tabs [aria-selected=true]').textContent"),
            "База");

  // The schedule's date field in the interface language's order, typed as a presenter does (the editor's
  // window, which stays above the main window, closed first).
  ASSERT_TRUE(close_editor(studio, input));
  ASSERT_TRUE(
      input.click({studio.control},
                  "[...document.querySelectorAll('.tool-rail button')].find(b => b.textContent.includes('Распис.'))"));
  ASSERT_TRUE(
      wait_until([&] { return studio.has("main", ".schedule-dialog .schedule-calendar input.date-field"); }, 10s));
  const char* kCalendarDate = "document.querySelector('.schedule-calendar input.date-field')";
  const std::string today = studio.eval("main", std::string("return ") + kCalendarDate + ".value");
  ASSERT_EQ(today.size(), 10u) << today;
  EXPECT_EQ(today[2], '.');
  EXPECT_EQ(today[5], '.');
  ASSERT_TRUE(input.retype({studio.control}, kCalendarDate, "05.01.2027"));
  EXPECT_TRUE(wait_until(
      [&] { return studio.eval("main", std::string("return ") + kCalendarDate + ".value") == "05.01.2027"; }, 15s));
  ASSERT_TRUE(input.click({studio.control}, button("Новое задание")));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".schedule-task input.date-field"); }, 15s));
  EXPECT_EQ(studio.eval("main", "return document.querySelector('.schedule-task input.date-field').value"),
            "05.01.2027");
  ASSERT_NO_FATAL_FAILURE(pictures_in_the_three_themes(studio, *x_, "schedule-date-"));
  studio.child.stop();
}

TEST_F(PlaylistWindowTest, ARadioAutomationPlaylistIsImportedWithItsIssuesListed) {
  Profile profile;
  const auto music = profile.root / "music";
  const auto list = profile.root / "radioboss.m3u8";
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({list.string()}).dump() << "\n";
  DesktopInput input(x_->display(), {.click_delay = 80});
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "studio", {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}}));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  ASSERT_TRUE(seed_until_listed(studio, music));
  {
    std::ofstream out(list);
    out << "#EXTM3U\n#EXTINF:2,Band A - Song 0\n"
        << (music / "track0.wav").string() << "\n"
        << (music / "track2.wav").string() << "\n"
        << (music / "missing.wav").string() << "\n"
        << (music / "track0.wav").string() << "\n";
  }
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  ASSERT_TRUE(menu(studio, input, "Импорт M3U…", "Плейлист"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", "[data-testid=import-issues]"); }, 20s))
      << "the report with its issues was not shown";
  const json issues = studio.eval(
      "main", "return [...document.querySelectorAll('[data-testid=import-issues] li')].map(l => l.textContent)");
  ASSERT_EQ(issues.size(), 1u) << issues.dump();
  EXPECT_NE(issues[0].get<std::string>().find("Строка 5: "), std::string::npos) << issues.dump();
  EXPECT_NE(issues[0].get<std::string>().find("missing.wav"), std::string::npos) << issues.dump();
  EXPECT_EQ(studio.eval("main", "return document.querySelector('[data-testid=import-summary]').textContent"),
            "Готово к добавлению: 3 треков, 0 команд остановки. Кодировка: UTF-8.");
  EXPECT_TRUE(x_->screenshot(output_dir() / "radio-import-dialog.png"));
  EXPECT_EQ(studio.eval("main", "return " + button("Добавить в конец плейлиста") + ".disabled"), true);
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.import-dialog input[type=checkbox]')"));
  ASSERT_TRUE(input.click({studio.control}, button("Добавить в конец плейлиста")));
  ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows).size() == 3; }, 10s));
  EXPECT_EQ(studio.eval("main", kOnAirRows), json::array({"Band A — Song 0", "Band C — Song 2", "Band A — Song 0"}));
  EXPECT_FALSE(studio.has("main", ".import-dialog"));
  studio.child.stop();
}

// The state at the moment a restore is killed between its journal and its commit: the journal holds the
// settings and project records from before, browser storage already holds some of the backup's values,
// and the database has no commit id for the journal.
const char* kInterruptedRestore = R"(
  const keys = KEYS;
  const before = {};
  for (const k of keys) before[k] = localStorage.getItem(k);
  before['velvicast-studio-project-v1'] = PROJECT;
  before['velvicast-studio-autosave-v1'] = null;
  await new Promise((resolve, reject) => {
    const open = indexedDB.open('velvicast-music-catalog', 1);
    open.onsuccess = () => {
      const tx = open.result.transaction('catalog', 'readwrite');
      const store = tx.objectStore('catalog');
      store.put({ version: 2, commitId: 'restore-under-test', preferences: before, session: 'closed' }, 'backup-restore-journal-v2');
      store.put(PROJECT, 'project-state:velvicast-studio-project-v1');
      tx.oncomplete = () => { open.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
    open.onerror = () => reject(open.error);
  });
  localStorage.setItem('velvicast-studio-theme', 'light');
  localStorage.setItem('vlvc-catalog-auto-scan-v1', 'false');
  localStorage.setItem('vlvc-analysis-paused-v1', 'true');
  return 1;)";

TEST_F(PlaylistWindowTest, AKillBetweenTheRestoreJournalAndItsCommitIsRolledBackAtTheNextStart) {
  Profile profile;
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "first"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
  const json keys = json::array({"velvicast-studio-theme", "vlvc-catalog-auto-scan-v1", "vlvc-analysis-paused-v1",
                                 "vlvc-ui-language", "vlvc-text-size"});
  const std::string project =
      R"({"version":2,"cartLayoutVersion":1,"savedAt":"2026-12-15T08:00:00.000Z","stationName":"Before","playlist":[],"schedule":[],"cartPads":[],"mediaLibrary":[]})";
  std::string script = kInterruptedRestore;
  script.replace(script.find("KEYS"), 4, keys.dump());
  for (size_t at; (at = script.find("PROJECT")) != std::string::npos;) script.replace(at, 7, json(project).dump());
  ASSERT_EQ(studio.eval("main", script), 1);
  ::kill(studio.child.pid, SIGKILL);
  ASSERT_TRUE(studio.child.wait_exit(10s).has_value());

  Studio again;
  ASSERT_TRUE(again.start(*x_, profile, "second"));
  ASSERT_TRUE(wait_until([&] { return again.has("main", ".media-pane"); }, 60s)) << "the studio did not start again";
  EXPECT_EQ(again.eval("main", "return localStorage.getItem('velvicast-studio-theme')"), "dark");
  EXPECT_EQ(again.eval("main", "return document.querySelector('.studio-shell').dataset.palette"), "dark");
  EXPECT_TRUE(again.eval("main", "return localStorage.getItem('vlvc-catalog-auto-scan-v1')").is_null());
  EXPECT_TRUE(again.eval("main", "return localStorage.getItem('vlvc-analysis-paused-v1')").is_null());
  const json records = again.eval("main", vz::test::kProjectRecordsScript);
  EXPECT_EQ(records["project"], project);
  EXPECT_EQ(again.eval("main", R"(
    return await new Promise((resolve) => {
      const open = indexedDB.open('velvicast-music-catalog', 1);
      open.onsuccess = () => {
        const r = open.result.transaction('catalog').objectStore('catalog').get('backup-restore-journal-v2');
        r.onsuccess = () => { open.result.close(); resolve(r.result === undefined); };
      };
    });)"),
            true)
      << "the journal is still there";
  again.child.stop();
}

// The theme picked from the View menu (the page's own menu button, pressed by the page).
void pick_theme(Studio& s, const std::string& theme) {
  s.eval("main", "const pick = {dark: 'Ночная тема', light: 'Светлая тема', warm: 'Тёплая тема'}[" +
                     json(theme).dump() +
                     "]; [...document.querySelectorAll('.main-menu-popover button')].find(b => "
                     "b.textContent.includes(pick)).click(); return 1");
}

bool palette_is(Studio& s, const std::string& theme) {
  return wait_until(
      [&] {
        try {
          return s.eval("main", "return document.querySelector('.studio-shell')?.dataset.palette ?? null") == theme;
        } catch (...) {
          return false;
        }
      },
      20s);
}

bool journal_stored(Studio& s) {
  return s.eval("main", R"(
    return await new Promise((resolve) => {
      const open = indexedDB.open('velvicast-music-catalog', 1);
      open.onsuccess = () => {
        const r = open.result.transaction('catalog').objectStore('catalog').get('backup-restore-journal-v2');
        r.onsuccess = () => { open.result.close(); resolve(r.result !== undefined); };
      };
    });)") == true;
}

json read_commit_id(Studio& s) {
  return s.eval("main", R"(
    return await new Promise((resolve) => {
      const open = indexedDB.open('velvicast-music-catalog', 1);
      open.onsuccess = () => {
        const r = open.result.transaction('catalog').objectStore('catalog').get('backup-restore-commit-v1');
        r.onsuccess = () => { open.result.close(); resolve(r.result ?? null); };
      };
    });)");
}

void add_on_air(Studio& s, DesktopInput& in, int song) {
  const size_t before = s.eval("main", kOnAirRows).size();
  ASSERT_TRUE(in.click({s.control},
                       "[...document.querySelectorAll('.media-item')].find(r => r.textContent.includes('Song " +
                           std::to_string(song) + "'))",
                       {.repeat = 2}));
  ASSERT_TRUE(wait_until([&] { return s.eval("main", kOnAirRows).size() == before + 1; }, 20s));
}

// Opens the backup dialog from the File menu, chooses the backup file, ticks the confirmation and
// presses the restore button.
void choose_and_restore(Studio& s, DesktopInput& in) {
  ASSERT_TRUE(menu(s, in, "Резервная копия базы и настроек…"));
  ASSERT_TRUE(wait_until([&] { return s.has("main", ".studio-backup-dialog"); }, 10s));
  ASSERT_TRUE(in.click({s.control}, button("Выбрать копию")));
  ASSERT_TRUE(wait_until([&] { return s.has("main", "[data-testid=backup-preview]"); }, 20s))
      << s.eval("main", "return document.querySelector('[data-testid=backup-error]')?.textContent ?? null").dump();
  EXPECT_EQ(s.eval("main", "return " + button("Восстановить и перезапустить студию") + ".disabled"), true);
  ASSERT_TRUE(in.click({s.control}, "document.querySelector('.backup-confirm input')"));
  ASSERT_TRUE(wait_until(
      [&] { return s.eval("main", "return " + button("Восстановить и перезапустить студию") + ".disabled") == false; },
      15s));
  ASSERT_TRUE(in.click({s.control}, button("Восстановить и перезапустить студию")));
}

TEST_F(PlaylistWindowTest, ABackupMadeAndRestoredThroughItsDialogAndARestoreKilledBeforeItsCommitRolledBack) {
  Profile profile;
  const auto file = profile.root / "копии" / "studio";  // no extension: the dialog appends it
  const auto written = profile.root / "копии" / "studio.vlvcbackup";
  std::filesystem::create_directories(file.parent_path());
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  const auto asked = profile.root / "file-dialog-log.jsonl";
  std::ofstream(answers) << json::array({file.string()}).dump() << "\n"
                         << json::array({written.string()}).dump() << "\n"
                         << json::array({written.string()}).dump() << "\n";
  const std::map<std::string, std::string> env{{"VZ_FILE_DIALOG_ANSWERS", answers.string()},
                                               {"VZ_FILE_DIALOG_LOG", asked.string()}};
  DesktopInput input(x_->display(), {.click_delay = 80});
  json backed_up_rows;
  {
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "first", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
    ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    // The state in the backup: the warm theme and two rows on air.
    pick_theme(studio, "warm");
    ASSERT_TRUE(palette_is(studio, "warm"));
    add_on_air(studio, input, 3);
    add_on_air(studio, input, 1);
    backed_up_rows = studio.eval("main", kOnAirRows);

    ASSERT_TRUE(menu(studio, input, "Резервная копия базы и настроек…"));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".studio-backup-dialog"); }, 10s));
    ASSERT_TRUE(input.click({studio.control}, button("Создать копию")));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", "[data-testid=backup-message]"); }, 30s))
        << studio.eval("main", "return document.querySelector('[data-testid=backup-error]')?.textContent ?? null")
               .dump();
    EXPECT_EQ(studio.eval("main", "return document.querySelector('[data-testid=backup-message]').textContent"),
              "Сохранено 6 треков: " + written.string());
    ASSERT_TRUE(std::filesystem::exists(written));
    {
      std::ifstream in(written);
      const json saved = json::parse(in);
      EXPECT_EQ(saved["format"], "velvicast-studio-backup");
      EXPECT_EQ(saved["catalog"].size(), 6u);
      EXPECT_EQ(saved["preferences"].size(), 38u);
      EXPECT_EQ(saved["preferences"]["velvicast-studio-theme"], "warm");
      const json autosave = json::parse(saved["preferences"]["velvicast-studio-autosave-v1"].get<std::string>());
      EXPECT_EQ(autosave["playlist"].size(), 2u);
      std::printf("backup file: %ju bytes, %zu tracks, %zu preference keys\n",
                  static_cast<uintmax_t>(std::filesystem::file_size(written)), saved["catalog"].size(),
                  saved["preferences"].size());
    }
    {
      std::ifstream in(asked);
      std::string line;
      std::getline(in, line);
      const json request = json::parse(line);
      EXPECT_EQ(request["title"], "Сохранить резервную копию студии");
      EXPECT_EQ(request["save"], true);
    }
    // The dialog still moves by a line's height for a moment after the copy is written, and a press that
    // meets it in motion lands beside the button: wait until it has held still for half a second, and
    // press again, as a presenter would, when it stays open.
    const std::string close = "document.querySelector('.studio-backup-dialog .dialog-actions button')";
    for (int attempt = 0; attempt < 2 && studio.has("main", ".studio-backup-dialog"); ++attempt) {
      ASSERT_TRUE(input.click({studio.control}, close, {.still = 10}));
      wait_until([&] { return !studio.has("main", ".studio-backup-dialog"); }, 4s);
    }
    ASSERT_TRUE(wait_until([&] { return !studio.has("main", ".studio-backup-dialog"); }, 10s))
        << studio
               .eval("main",
                     "const d = document.querySelector('.studio-backup-dialog'); return d && [d.outerHTML.length, "
                     "d.querySelector('.backup-body')?.dataset.working, [...d.querySelectorAll('button')].map(b => "
                     "b.textContent + (b.disabled ? ' (disabled)' : ''))]")
               .dump();

    // Changed after the backup: the light theme and a third row.
    pick_theme(studio, "light");
    ASSERT_TRUE(palette_is(studio, "light"));
    add_on_air(studio, input, 5);

    choose_and_restore(studio, input);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_until([&] { return studio.has("main", "[data-testid=backup-message]"); }, 30s));
    EXPECT_EQ(studio.eval("main", "return document.querySelector('[data-testid=backup-message]').textContent"),
              "Копия восстановлена. Студия перезапускается; расписание и автоматический анализ приостановлены для "
              "проверки путей.");
    // The page reloads and starts from the backup's state.
    ASSERT_TRUE(palette_is(studio, "warm")) << "the restored theme";
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows) == backed_up_rows; }, 30s))
        << studio.eval("main", kOnAirRows).dump();
    EXPECT_EQ(studio.eval("main", "return localStorage.getItem('vlvc-catalog-auto-scan-v1')"), "false");
    EXPECT_EQ(studio.eval("main", "return localStorage.getItem('vlvc-analysis-paused-v1')"), "true");
    EXPECT_FALSE(journal_stored(studio));
    ASSERT_TRUE(read_commit_id(studio).is_string());
    ASSERT_TRUE(destroy(studio));
  }
  json commit_before;
  json rows_before;
  {
    // The same backup restored again, the restore paused after its journal by the test setting and the
    // studio killed there.
    Studio studio;
    auto paused = env;
    paused["VZ_TEST_RESTORE_PAUSE_MS"] = "120000";
    ASSERT_TRUE(studio.start(*x_, profile, "second", paused));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    ASSERT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows) == backed_up_rows; }, 30s));
    add_on_air(studio, input, 0);
    rows_before = studio.eval("main", kOnAirRows);
    ASSERT_EQ(rows_before.size(), 3u);
    commit_before = read_commit_id(studio);

    ASSERT_TRUE(menu(studio, input, "Резервная копия базы и настроек…"));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".studio-backup-dialog"); }, 10s));
    ASSERT_TRUE(input.click({studio.control}, button("Выбрать копию")));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", "[data-testid=backup-preview]"); }, 20s));
    EXPECT_EQ(studio.eval("main", "return document.querySelector('[data-testid=backup-file-name]').textContent"),
              "studio.vlvcbackup");
    const json summary =
        studio.eval("main", "return [...document.querySelectorAll('.backup-summary dd')].map(d => d.textContent)");
    ASSERT_EQ(summary.size(), 6u) << summary.dump();
    EXPECT_EQ(json(std::vector<json>(summary.begin(), summary.begin() + 5)),
              json::array({"6", "0", "0 / 0", "2", "0"}));
    // The dialog with its preview in the three themes; the theme of the state before the restore last.
    for (const char* theme : {"light", "warm", "dark"}) {
      pick_theme(studio, theme);
      ASSERT_TRUE(palette_is(studio, theme));
      wait_painted(studio.control);
      EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("backup-dialog-") + theme + ".png")));
    }
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.backup-confirm input')"));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval("main", "return " + button("Восстановить и перезапустить студию") + ".disabled") == false;
        },
        15s));
    ASSERT_TRUE(input.click({studio.control}, button("Восстановить и перезапустить студию")));
    ASSERT_TRUE(wait_until([&] { return journal_stored(studio); }, 30s)) << "the restore never wrote its journal";
    // Maintenance: the dialog working, its close button off, the studio suspended.
    EXPECT_TRUE(studio.has("main", "[data-testid=backup-working]"));
    EXPECT_EQ(
        studio.eval("main", "return document.querySelector('.studio-backup-dialog .dialog-header button').disabled"),
        true);
    for (const char* theme : {"light", "warm", "dark"}) {
      pick_theme(studio, theme);
      ASSERT_TRUE(palette_is(studio, theme));
      wait_painted(studio.control);
      EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("backup-maintenance-") + theme + ".png")));
    }
    EXPECT_EQ(read_commit_id(studio), commit_before) << "committed before the kill";
    ::kill(studio.child.pid, SIGKILL);
    ASSERT_TRUE(studio.child.wait_exit(10s).has_value());
  }
  {
    // The next start rolls the restore back: the state from before it, the journal gone.
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "third", env));
    ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
    EXPECT_TRUE(palette_is(studio, "dark"));
    EXPECT_TRUE(wait_until([&] { return studio.eval("main", kOnAirRows) == rows_before; }, 30s))
        << studio.eval("main", kOnAirRows).dump();
    EXPECT_FALSE(journal_stored(studio));
    EXPECT_EQ(read_commit_id(studio), commit_before);
    studio.child.stop();
  }
}

TEST_F(PlaylistWindowTest, ADraftScheduledFromTheWindowIsSavedIntoTheScheduleWithItsPlannedPlays) {
  Profile profile;
  const auto draft_file = profile.root / "documents" / "Утро.vlvcdraft";
  std::filesystem::create_directories(draft_file.parent_path());
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({draft_file.string()}).dump() << "\n";
  DesktopInput input(x_->display(), {.click_delay = 80});
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "studio", {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}}));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  ASSERT_TRUE(seed_until_listed(studio, profile.root / "music"));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  ASSERT_TRUE(menu(studio, input, "Редактор плейлистов", "Вид"));
  ASSERT_TRUE(wait_until([&] { return studio.has("playlist", "[data-media-id]"); }, 30s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kPlaylistTitle); }, 30s));
  for (int i : {1, 2}) {
    ASSERT_TRUE(studio.idle());
    ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, music_row(i), {.repeat = 2}));
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == i; },
        10s));
  }
  ASSERT_TRUE(studio.idle());
  const json draft = studio.eval("main", "return JSON.parse(localStorage.getItem('vlvc-preparation-playlist-v1'))");

  // "Назначить запуск": the draft saved to a file, then the schedule dialog with a task for it.
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, button("Назначить запуск")));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".schedule-dialog [data-task-id]"); }, 30s))
      << "the schedule dialog did not open with the draft's task";
  ASSERT_TRUE(std::filesystem::exists(draft_file));
  EXPECT_EQ(studio.eval("main", "return document.querySelector('.schedule-task-title input').value"), draft["title"]);
  EXPECT_EQ(studio.eval("main", "return document.querySelector('.schedule-path')?.textContent"), draft_file.string());
  EXPECT_FALSE(studio.has("main", "[data-testid=schedule-problem]"));
  for (const char* theme : {"light", "warm", "dark"}) {
    pick_theme(studio, theme);
    ASSERT_TRUE(palette_is(studio, theme));
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("schedule-dialog-") + theme + ".png")));
  }
  ASSERT_TRUE(input.click({studio.control}, button("Сохранить расписание")));
  ASSERT_TRUE(wait_until([&] { return !studio.has("main", ".schedule-dialog"); }, 20s))
      << studio.eval("main", "return document.querySelector('[data-testid=schedule-error]')?.textContent ?? null")
             .dump();

  // The schedule is in the saved project, the task on, the planned plays stored for the generator.
  const json records = studio.eval("main", vz::test::kProjectRecordsScript);
  ASSERT_TRUE(records["project"].is_string());
  const json project = json::parse(records["project"].get<std::string>());
  ASSERT_EQ(project["schedule"].size(), 1u);
  const json task = project["schedule"][0];
  EXPECT_EQ(task["playlistPath"], draft_file.string());
  EXPECT_EQ(task["date"], draft["plannedDate"]);
  EXPECT_EQ(task["days"], "date");
  EXPECT_EQ(task["enabled"], true);
  EXPECT_EQ(task["id"].get<std::string>().rfind("schedule-", 0), 0u);
  const json plans = studio.eval("main", "return JSON.parse(localStorage.getItem('vlvc-planned-rotation-v1'))");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]["id"], task["id"]);
  ASSERT_EQ(plans[0]["events"].size(), 2u);
  std::printf("scheduled draft: %s at %s %s, %zu planned plays\n", task["title"].get<std::string>().c_str(),
              task["date"].get<std::string>().c_str(), task["time"].get<std::string>().c_str(),
              plans[0]["events"].size());
  // The detached editor is shown again.
  EXPECT_TRUE(wait_until([&] { return x_->window_viewable(kPlaylistTitle); }, 20s));
  studio.child.stop();
}

// The answer of a native command, asked from the main window's page as the page asks it.
json native(Studio& s, const std::string& command) {
  json a = s.eval("main", "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: " + json(command).dump() +
                              ", args: {}})");
  if (a.is_string()) a = json::parse(a.get<std::string>(), nullptr, false);
  return a.is_object() && a.contains("ok") ? a["ok"] : a;
}

// Amplitude of `frequency` in channel 0 of the two seconds captured after `from`.
double level_after(const MonitorCapture& capture, size_t from, double frequency) {
  const auto x = capture.samples();
  return tone_amplitude(x, capture.rate(), from, from + 2 * capture.rate(), frequency);
}

TEST_F(PlaylistWindowTest, TheEditorsPrelistenIsHeardOnThePrelistenOutputOnlyAndStopsFromTheWindow) {
  PulseServer pulse({{"Studio_Out", "Studio output"}, {"Phones_Out", "Phones output"}});
  Profile profile;
  DesktopInput input(x_->display(), {.click_delay = 80});
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "studio", pulse.client_env()));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  // The pre-listen output as the pre-listen player stores it when "Phones output" is picked there.
  studio.eval("main",
              "localStorage.setItem('velvicast-prelisten-v1', JSON.stringify({volume: 0.7, deviceName: 'Phones "
              "output'})); return 1");
  ASSERT_TRUE(seed_until_listed(studio, profile.root / "music", 40));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  // The menu bar shows its "Файл" at the full width of the screen.
  ASSERT_TRUE(x_->resize_window(kMainTitle, 1600, 960));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("main", "const b = " + button("Файл") +
                                       "; return !!b && b.getBoundingClientRect().width > 0") == true;
      },
      30s));
  ASSERT_TRUE(menu(studio, input, "Редактор плейлистов", "Вид"));
  ASSERT_TRUE(wait_until([&] { return studio.has("playlist", "[data-media-id]"); }, 30s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kPlaylistTitle); }, 30s));
  ASSERT_TRUE(studio.idle());

  auto phones = pulse.capture("Phones_Out");
  auto air = pulse.capture("Studio_Out");
  ASSERT_TRUE(phones->wait_for_frames(phones->rate() / 2, 10s));
  ASSERT_TRUE(air->wait_for_frames(air->rate() / 2, 10s));

  // Track 2 is a 380 Hz sine; its row's headphones button.
  const std::string listen = music_row(2) + ".querySelector('[aria-label=\"Предпрослушать\"]')";
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, listen));
  ASSERT_TRUE(wait_until(
      [&] {
        return native(studio, "pfl_status").value("playing", false) &&
               studio.eval("playlist", "return " + listen + ".getAttribute('aria-pressed')") == "true";
      },
      15s))
      << native(studio, "pfl_status").dump();
  std::this_thread::sleep_for(500ms);
  {
    const size_t ph = phones->frames(), st = air->frames();
    ASSERT_TRUE(phones->wait_for_frames(ph + 2 * phones->rate(), 10s));
    ASSERT_TRUE(air->wait_for_frames(st + 2 * air->rate(), 10s));
    const double on_phones = level_after(*phones, ph, 380), on_air = level_after(*air, st, 380);
    std::printf("editor pre-listen 380 Hz: Phones_Out %.4f, Studio_Out %.6f\n", on_phones, on_air);
    EXPECT_GT(on_phones, 0.02);
    EXPECT_LT(on_air, 0.001);
  }
  EXPECT_TRUE(x_->screenshot(output_dir() / "playlist-window-prelisten.png"));

  // A backup is refused while the editor pre-listens: the dialog says so and offers nothing to press.
  // The window is moved down, off the main window's menu.
  ASSERT_TRUE(input.move(kPlaylistTitle, 0, 600));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(menu(studio, input, "Резервная копия базы и настроек…"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".studio-backup-dialog .backup-notice"); }, 10s))
      << studio.eval("main", "return document.querySelector('.studio-backup-dialog')?.textContent ?? 'no dialog'")
             .dump();
  EXPECT_EQ(studio.eval("main", "return document.querySelector('.studio-backup-dialog .backup-notice').textContent"),
            "Сначала остановите воспроизведение, LIVE, запись, микрофон, прослушку и захват звонков.");
  EXPECT_EQ(studio.eval("main", "return " + button("Создать копию") + ".disabled"), true);
  EXPECT_TRUE(x_->screenshot(output_dir() / "backup-refused-prelisten.png"));

  // The window is read-only while the backup dialog is open: the dialog closed, then "Стоп
  // прослушивания" in the window ends the pre-listen: silence on the headphones, and the backup offered.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.studio-backup-dialog .dialog-header button')"));
  ASSERT_TRUE(wait_until([&] { return !studio.has("main", ".studio-backup-dialog"); }, 10s));
  ASSERT_TRUE(studio.idle());
  ASSERT_TRUE(input.click({studio.control, "playlist", kPlaylistTitle}, button("Стоп прослушивания")));
  ASSERT_TRUE(wait_until(
      [&] {
        return !native(studio, "pfl_status").value("playing", true) &&
               studio.eval("playlist", "return " + button("Стоп прослушивания") + ".disabled") == true;
      },
      15s));
  std::this_thread::sleep_for(300ms);
  {
    const size_t ph = phones->frames();
    ASSERT_TRUE(phones->wait_for_frames(ph + 2 * phones->rate(), 10s));
    const double after = level_after(*phones, ph, 380);
    std::printf("after the stop: Phones_Out 380 Hz %.6f\n", after);
    EXPECT_LT(after, 0.001);
  }
  ASSERT_TRUE(menu(studio, input, "Резервная копия базы и настроек…"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".studio-backup-dialog"); }, 10s));
  EXPECT_TRUE(
      wait_until([&] { return studio.eval("main", "return " + button("Создать копию") + ".disabled") == false; }, 10s));
  EXPECT_FALSE(studio.has("main", ".studio-backup-dialog .backup-notice"));
  studio.child.stop();
}

}  // namespace
}  // namespace vz::test
