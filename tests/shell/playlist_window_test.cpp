// The playlist window in the real program under Xvfb, driven by real pointer events (xdotool): opened
// from the main window's File menu as an owned window, a draft built there by double-clicks and the
// add arrow, the draft sent to the end of the on-air list of the main window; pictures of the window in
// the three themes go to the test output folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "desktop_session.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = "Velvicast Zodudu 1.0 Beta";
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

// A small stored catalog (files need not exist for building a draft) and a finished welcome.
const char* kSeed = R"(
  const media = [];
  for (let i = 0; i < 6; i++) {
    media.push({ id: 'native-pw-' + i, path: '/pw/track' + i + '.mp3', nativePath: '/pw/track' + i + '.mp3',
      title: 'Song ' + i, artist: 'Band ' + 'ABC'[i % 3], durationMs: 180000 + i * 1000, codec: 'MP3',
      kind: 'music', analysisState: 'ready', analysisVersion: 5, availability: 'available' });
  }
  await new Promise((resolve, reject) => {
    const open = indexedDB.open('velvicast-music-catalog', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('catalog');
    open.onsuccess = () => {
      const tx = open.result.transaction('catalog', 'readwrite');
      tx.objectStore('catalog').put({ version: 1, savedAt: new Date().toISOString(), media }, 'media');
      tx.oncomplete = () => { open.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
    open.onerror = () => reject(open.error);
  });
  localStorage.setItem('vlvc-ui-language', 'ru');
  localStorage.setItem('vlvc-onboarding-v1', 'complete');
  localStorage.setItem('velvicast-studio-theme', 'dark');
  setTimeout(() => location.reload(), 50);
  return 1;)";

struct Studio {
  Child child;
  ControlClient control;
  bool start(const XServer& x, const Profile& p, const std::string& name) {
    const auto socket = p.root / (name + ".sock");
    child = spawn({program_path()}, p.env(x.display(), socket), p.root / (name + ".log"));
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

// Real pointer input on a window found by its title.
class Input {
 public:
  explicit Input(std::string display) : display_(std::move(display)) {}
  bool click(Studio& s, const std::string& label, const std::string& title, const std::string& find,
             bool twice = false) {
    json r;
    try {
      r = s.eval(label, "const el = " + find +
                            "; if (!el) return null; el.scrollIntoView({block: 'nearest'}); const b = "
                            "el.getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top "
                            "+ b.height / 2)];");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "click: %s\n", e.what());
      return false;
    }
    if (!r.is_array()) {
      std::fprintf(stderr, "click: nothing found for %s\n", find.c_str());
      return false;
    }
    const std::string wid = window(title);
    if (wid.empty()) return false;
    return run({"xdotool", "mousemove", "--window", wid, std::to_string(r[0].get<int>()),
                std::to_string(r[1].get<int>()), "click", "--repeat", twice ? "2" : "1", "--delay", "80", "1"},
               {{"DISPLAY", display_}});
  }
  bool hover(Studio& s, const std::string& label, const std::string& title, const std::string& find) {
    json r = s.eval(label, "const b = (" + find +
                               ").getBoundingClientRect(); return [Math.round(b.left + b.width / 2), "
                               "Math.round(b.top + b.height / 2)];");
    return run({"xdotool", "mousemove", "--window", window(title), std::to_string(r[0].get<int>()),
                std::to_string(r[1].get<int>())},
               {{"DISPLAY", display_}});
  }

 private:
  std::string window(const std::string& title) {
    const auto out = std::filesystem::temp_directory_path() / ("vz-xdo-pw-" + std::to_string(::getpid()));
    Child c = spawn({"xdotool", "search", "--name", "^" + title + "$"}, {{"DISPLAY", display_}}, out);
    c.wait_exit(10s);
    std::ifstream in(out);
    std::string wid;
    std::getline(in, wid);
    std::filesystem::remove(out);
    return wid;
  }
  std::string display_;
};

std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + json(label).dump() +
         " || b.getAttribute('aria-label') === " + json(label).dump() + ")";
}

std::string music_row(int i) {
  return "document.querySelector('[data-media-id=\"native-pw-" + std::to_string(i) + "\"]')";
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
  Input input(x_->display());
  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "studio"));
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-pane"); }, 60s));
  studio.eval("main", kSeed);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(wait_until([&] { return studio.has("main", ".media-item"); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));

  // File menu → the playlist editor: an owned window of the main window.
  ASSERT_TRUE(input.hover(studio, "main", kMainTitle, button("Файл")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("main", "const b = " + button("Редактор плейлистов") +
                                       "; return !!b && b.getBoundingClientRect().width > 0") == true;
      },
      5s));
  ASSERT_TRUE(input.click(studio, "main", kMainTitle, button("Редактор плейлистов")));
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
  ASSERT_TRUE(input.click(studio, "playlist", kPlaylistTitle, music_row(2), true));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == 1; }, 10s));
  ASSERT_TRUE(studio.idle());
  ASSERT_TRUE(input.click(studio, "playlist", kPlaylistTitle, music_row(0), true));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("playlist", "return document.querySelectorAll('[data-entry-id]').length") == 2; }, 10s));
  ASSERT_TRUE(studio.idle());
  ASSERT_TRUE(input.click(studio, "playlist", kPlaylistTitle,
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
  ASSERT_TRUE(input.click(studio, "playlist", kPlaylistTitle,
                          "document.querySelectorAll('[data-entry-id]')[2].querySelector('[aria-label=\"Выше\"]')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("playlist",
                           "return [...document.querySelectorAll('[data-entry-id] .playlist-row-title')].map(e => "
                           "e.textContent).join('|')") == "Band C — Song 2|Band B — Song 4|Band A — Song 0";
      },
      10s));

  // Pictures in the three themes, switched in the main window; the window follows the snapshot.
  std::set<std::string> themes;
  for (const char* theme : {"dark", "light", "warm"}) {
    studio.eval("main",
                std::string("const pick = {dark: 'Ночная тема', light: 'Светлая тема', warm: 'Тёплая тема'}['") +
                    theme +
                    "']; [...document.querySelectorAll('.main-menu-popover button')].find(b => "
                    "b.textContent.includes(pick)).click(); return 1");
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval("playlist", "return document.querySelector('.studio-shell').dataset.palette") == theme;
        },
        10s))
        << theme;
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("playlist-window-") + theme + ".png")));
    themes.insert(theme);
  }
  EXPECT_EQ(themes.size(), 3u);

  ASSERT_TRUE(studio.idle());
  // "В конец эфира": copies at the end of the on-air list, playback not started.
  ASSERT_TRUE(input.click(studio, "playlist", kPlaylistTitle, button("В конец эфира")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("main", "return document.querySelectorAll('.library-stage-rows li').length") == 3; },
      10s));
  EXPECT_EQ(
      studio.eval(
          "main",
          "return [...document.querySelectorAll('.library-stage-rows li span:first-child')].map(e => e.textContent)"),
      json::array({"Band C — Song 2", "Band B — Song 4", "Band A — Song 0"}));
  EXPECT_EQ(studio.eval("playlist", "return document.querySelector('.playlist-notice')?.textContent"),
            "Копия добавлена в конец эфирного плейлиста. Воспроизведение не запускалось.");

  // Closing from its own button destroys the window; the draft stays in the studio.
  ASSERT_TRUE(input.click(studio, "playlist", kPlaylistTitle, button("Закрыть")));
  ASSERT_TRUE(wait_until([&] { return studio.window("playlist").is_null(); }, 10s));
  EXPECT_EQ(
      studio.eval("main", "return JSON.parse(localStorage.getItem('vlvc-preparation-playlist-v1')).entries.length"), 3);
  studio.child.stop();
}

}  // namespace
}  // namespace vz::test
