// The music library in the real program under Xvfb with a private sound server, driven by real pointer
// and key events (xdotool): a folder of generated, tagged files added through the media pane, analysed
// two at a time, listed with the analysis' titles, artists and durations, narrowed by a search, one
// waveform drawn; a restart finds the catalog again without asking for any analysis. Library items heard
// through the pre-listen player on the headphones only (from the media pane and from a pad's file
// picker) and stopped from its panel, a row dragged with the pointer onto the on-air list, files of the
// computer tab added after the selected row and dragged onto the list, and a file removed from disk
// reported in the studio's message line. Screenshots of the media pane in the three
// themes go to the test output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "desktop_session.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/wav.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;
constexpr int kFiles = 30;

bool run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  return run_to_end(argv, env, 30s);
}

// The media pane's tab of that name.
std::string media_tab(const std::string& name) {
  return "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === '" + name + "')";
}

std::string title_of(int i) { return "Song " + std::string(i < 10 ? "0" : "") + std::to_string(i); }
std::string artist_of(int i) { return std::string("Band ") + static_cast<char>('A' + i % 3); }
int seconds_of(int i) { return 2 + i % 4; }

// MP3 files whose tags differ from their names, so the titles shown can only come from the analysis. One
// ffmpeg run encodes them all (input i to file i), each with its own tags.
void make_folder(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  for (int i = 0; i < kFiles; ++i)
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(220 + 20 * i) + ":duration=" + std::to_string(seconds_of(i))});
  for (int i = 0; i < kFiles; ++i)
    argv.insert(argv.end(), {"-map", std::to_string(i), "-af", "volume=15dB", "-metadata", "title=" + title_of(i),
                             "-metadata", "artist=" + artist_of(i), "-c:a", "libmp3lame", "-b:a", "128k",
                             (dir / ("track" + std::to_string(100 + i) + ".mp3")).string()});
  ASSERT_TRUE(run_to_end(argv, {}, 120s)) << dir;
}

struct Studio : StudioProcess {
  json eval(const std::string& body) { return control.eval("main", body); }
  bool ready() {
    try {
      return eval("return document.readyState === 'complete' && !!document.querySelector('.media-pane')") == true;
    } catch (...) {
      return false;
    }
  }
  size_t invoked(const std::string& cmd) { return in_flight(cmd).first; }
  // Started and shown in the presenter's language (Russian, whatever the desktop's), past the welcome of
  // a first start.
  bool start_in_russian(XServer& x, const Profile& p, const std::string& name,
                        const std::map<std::string, std::string>& env, DesktopInput& input) {
    if (!start(x, p, name, env) || !wait_until([&] { return ready(); }, 60s) ||
        !wait_until([&] { return x.window_viewable(kMainTitle); }, 30s))
      return false;
    eval(std::string(kMarkOldPage) +
         "localStorage.setItem('vlvc-ui-language', 'ru'); setTimeout(() => location.reload(), 50); return 1");
    if (!wait_until([&] { return new_page(control) && ready(); }, 60s)) return false;
    // The welcome of a first start comes with the page's first drawing, so the ready page shows it
    // when it is to be shown.
    if (eval("return !!document.querySelector('[role=dialog]')") == true &&
        !input.click({control}, button("Пока просто посмотреть студию")))
      return false;
    return wait_until([&] { return eval("return !document.querySelector('[role=dialog]')") == true; }, 10s);
  }
  // Screenshots named <prefix>-<theme>.png in the three themes, switched from the header's theme button;
  // the themes seen.
  std::set<std::string> screenshot_themes(XServer& x, DesktopInput& input, const std::string& prefix) {
    std::set<std::string> themes;
    const char* kPalette = "return document.querySelector('.studio-shell').dataset.palette";
    for (int i = 0; i < 3; ++i) {
      const std::string theme = eval(kPalette);
      wait_painted(control);
      EXPECT_TRUE(x.screenshot(output_dir() / (prefix + "-" + theme + ".png")));
      themes.insert(theme);
      if (!input.click({control}, "document.querySelector('.theme-button')")) break;
      // The next theme read once the page shows it (a busy page answers the click late).
      EXPECT_TRUE(wait_until([&] { return eval(kPalette) != theme; }, 10s)) << "still " << theme;
    }
    return themes;
  }
  // How often the page invoked the command, and the most invocations waiting for their answers at once.
  std::pair<size_t, size_t> in_flight(const std::string& cmd) {
    size_t total = 0, running = 0, most = 0;
    const json lines = trace();
    for (const auto& line : lines) {
      if (line == "invoke main " + cmd) {
        ++total;
        most = std::max(most, ++running);
      } else if (line == "answered main " + cmd && running > 0) {
        --running;
      }
    }
    return {total, most};
  }
};

// Every row of the windowed media list: the list is scrolled through a screen at a time, since only the
// rows near the visible part are in the document.
constexpr const char* kRows = R"(
  const read = (seen) => document.querySelectorAll('.media-item').forEach((r) => {
    const row = { title: r.querySelector('.media-copy strong').textContent,
      duration: r.querySelector('.media-facts strong').textContent,
      quality: r.querySelector('.media-quality').textContent };
    seen.set(row.title, row);
  });
  const first = document.querySelector('.media-item');
  if (!first) return [];
  let scroller = first.parentElement;
  while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
  const seen = new Map();
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  read(seen);
  if (scroller) {
    const top = scroller.scrollTop;
    for (let y = 0; y <= scroller.scrollHeight; y += Math.max(50, scroller.clientHeight / 2)) {
      scroller.scrollTop = y;
      await frame();
      read(seen);
    }
    scroller.scrollTop = top;
    await frame();
  }
  return [...seen.values()];)";

class MediaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    pulse_ = std::make_unique<PulseServer>(std::vector<NullSinkSpec>{{"studio_out", "Studio output"}});
  }
  void TearDown() override {
    pulse_.reset();
    x_.reset();
  }
  std::unique_ptr<XServer> x_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(MediaLibraryTest, AFolderIsAnalysedTwoAtATimeListedSearchedDrawnAndFoundAgainAfterARestart) {
  Profile profile;
  const auto music = profile.root / "music";
  make_folder(music);
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({music.string()}).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_FILE_DIALOG_LOG"] = (profile.root / "file-dialogs.jsonl").string();
  DesktopInput input(x_->display());

  {
    Studio studio;
    ASSERT_TRUE(studio.start_in_russian(*x_, profile, "first", env, input));
    // The computer tab and its folder button.
    ASSERT_TRUE(input.click({studio.control}, media_tab("Компьютер")));
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("return document.querySelectorAll('.computer-tree-row').length") > 0; }, 20s));
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / "computer-browser.png"));
    ASSERT_TRUE(input.click({studio.control}, button("Выбрать папку")));
    ASSERT_TRUE(input.click({studio.control}, media_tab("База")));

    // Every file analysed, never more than two at once.
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval("return document.querySelector('.scan-summary small')?.textContent ?? null") ==
                 "30/30 проанализировано";
        },
        120s))
        << studio.eval("return document.querySelector('.scan-summary')?.textContent ?? null").dump();
    const auto [total, most] = studio.in_flight("analyze_audio");
    std::printf("analyses: %zu in all, at most %zu at once\n", total, most);
    EXPECT_EQ(total, static_cast<size_t>(kFiles));
    EXPECT_EQ(most, 2u);
    std::ifstream dialogs(profile.root / "file-dialogs.jsonl");
    std::string request;
    std::getline(dialogs, request);
    EXPECT_EQ(json::parse(request)["title"], "Выбрать музыкальную папку");
    EXPECT_EQ(json::parse(request)["directory"], true);

    // The library tab lists the analysis' titles and artists with their durations.
    const json rows = studio.eval(kRows);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kFiles)) << rows.dump();
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(rows[i]["title"], artist_of(i) + " — " + title_of(i)) << i;
      EXPECT_EQ(rows[i]["duration"], "0:0" + std::to_string(seconds_of(i))) << i;
      EXPECT_EQ(rows[i]["quality"], "MP3 128k") << i;
    }

    // A search typed into the field narrows the list.
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.media-search-row input')"));
    ASSERT_TRUE(input.type("Band B"));
    ASSERT_TRUE(wait_until([&] { return studio.eval(kRows).size() == 10; }, 10s)) << studio.eval(kRows).dump();
    ASSERT_TRUE(input.type(" Song 13"));
    ASSERT_TRUE(wait_until([&] { return studio.eval(kRows).size() == 1; }, 10s)) << studio.eval(kRows).dump();
    EXPECT_EQ(studio.eval(kRows)[0]["title"], "Band B — Song 13");

    // A double click puts the row on the on-air playlist, whose next track's waveform is drawn from the
    // native peaks.
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.media-item .media-copy')", {.repeat = 2}));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval("return Number(document.querySelector('[data-testid=on-air-waveform]').dataset.peaks)") >
                 96;
        },
        20s));
    EXPECT_EQ(studio.invoked("audio_waveform"), 1u);
    // The canvas is sized and drawn once the view has measured itself.
    json drawn;
    EXPECT_TRUE(wait_until(
        [&] {
          drawn = studio.eval(R"(
            const c = document.querySelector('.pcm-waveform');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let lit = 0;
            for (let i = 3; i < d.length; i += 4) if (d[i] > 0) lit++;
            return { lit, width: c.width, height: c.height };)");
          return drawn["lit"].get<int>() > drawn["width"].get<int>() * 4 && drawn["width"].get<int>() != 300;
        },
        10s))
        << drawn.dump();
    std::printf("waveform canvas %dx%d, %d pixels drawn\n", drawn["width"].get<int>(), drawn["height"].get<int>(),
                drawn["lit"].get<int>());

    // The media pane in the three themes.
    EXPECT_EQ(studio.screenshot_themes(*x_, input, "media-pane"), (std::set<std::string>{"light", "warm", "dark"}));

    // The catalog is written 1,200 ms after the last change.
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval(R"(
            return await new Promise((resolve) => {
              const open = indexedDB.open('velvicast-music-catalog', 1);
              open.onsuccess = () => {
                const get = open.result.transaction('catalog').objectStore('catalog').get('media');
                get.onsuccess = () => { open.result.close(); const r = get.result;
                  resolve(!!r && r.media.length === 30 && r.media.every(m => m.durationMs > 0)); };
                get.onerror = () => resolve(false);
              };
              open.onerror = () => resolve(false);
            });)") == true;
        },
        20s));
    ASSERT_TRUE(studio.destroy());
  }

  Studio again;
  ASSERT_TRUE(again.start(*x_, profile, "again", env));
  ASSERT_TRUE(wait_until([&] { return again.ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return again.eval(kRows).size() == static_cast<size_t>(kFiles); }, 30s));
  // Rescans, queueing and the missing-file check have had their turn.
  std::this_thread::sleep_for(4s);
  const json rows = again.eval(kRows);
  EXPECT_EQ(rows[0]["title"], "Band A — Song 00");
  EXPECT_EQ(rows[29]["duration"], "0:0" + std::to_string(seconds_of(29)));
  EXPECT_EQ(again.eval("return document.querySelector('.scan-summary small')?.textContent ?? null"),
            "30/30 проанализировано");
  EXPECT_EQ(again.invoked("analyze_audio"), 0u);

  // With the catalog gone, the same folder added again is answered by the media-analysis index alone.
  std::ofstream(answers) << json::array({music.string()}).dump() << "\n";
  again.eval(R"(
    await new Promise((resolve) => {
      const del = indexedDB.deleteDatabase('velvicast-music-catalog');
      del.onsuccess = del.onerror = del.onblocked = () => resolve();
    });
    window.__vzOldPage = true;
    setTimeout(() => location.reload(), 50);
    return 1;)");
  ASSERT_TRUE(wait_until([&] { return new_page(again.control) && again.ready(); }, 60s));
  ASSERT_TRUE(
      wait_until([&] { return again.eval("return document.querySelectorAll('.media-item').length") == 0; }, 20s));
  ASSERT_TRUE(input.click({again.control}, media_tab("Компьютер")));
  ASSERT_TRUE(input.click({again.control}, button("Выбрать папку")));
  ASSERT_TRUE(input.click({again.control}, media_tab("База")));
  ASSERT_TRUE(wait_until(
      [&] {
        return again.eval("return document.querySelector('.scan-summary small')?.textContent ?? null") ==
               "30/30 · кэш 30";
      },
      60s))
      << again.eval("return document.querySelector('.scan-summary')?.textContent ?? null").dump();
  EXPECT_EQ(again.invoked("analyze_audio"), 0u);
  // The queue asks the index for the folder's files together, not one call a file.
  EXPECT_GE(again.invoked("media_index_lookup"), 1u);
  EXPECT_LT(again.invoked("media_index_lookup"), static_cast<size_t>(kFiles));
  EXPECT_EQ(again.eval(kRows)[13]["title"], "Band B — Song 13");

  // A row's "+" pressed in its right half, next to the list's scrollbar, puts that row on the on-air list.
  // The point is read in the page, then pressed with the pointer; the page must find the button itself
  // there, not the list's scrollbar or the row around it.
  const std::string plus = "document.querySelectorAll('.media-item')[1].querySelector('.add-media')";
  ASSERT_TRUE(input.hover({again.control}, plus));
  const json at = again.eval("const el = " + plus + R"(; el.scrollIntoView({block: 'nearest'});
    const b = el.getBoundingClientRect(), list = el.closest('.media-list');
    const x = Math.floor(b.right) - 2, y = Math.round(b.top + b.height / 2), hit = document.elementFromPoint(x, y);
    return { x, y, width: b.width, right: b.right, onButton: !!hit && (hit === el || el.contains(hit)),
      hit: hit ? hit.tagName + '.' + (hit.getAttribute('class') ?? '') : null,
      listRight: list.getBoundingClientRect().left + list.clientLeft + list.clientWidth,
      scrolls: list.scrollHeight > list.clientHeight,
      title: el.closest('.media-item').querySelector('.media-copy strong').textContent };)");
  ASSERT_TRUE(at.is_object()) << at.dump();
  EXPECT_TRUE(at["scrolls"].get<bool>()) << "the list of " << kFiles << " files shows no scrollbar: " << at.dump();
  EXPECT_TRUE(at["onButton"].get<bool>()) << at.dump();
  EXPECT_LE(at["x"].get<double>(), at["listRight"].get<double>())
      << "the button reaches under the scrollbar " << at.dump();
  const auto on_air = [&] {
    return again.eval(
        "return [...document.querySelectorAll('.playlist-table tbody tr[data-index]')].map(r => "
        "r.querySelector('.track-cell strong')?.textContent ?? '')");
  };
  const size_t before = on_air().size();
  ASSERT_TRUE(input.click_at(kMainWindowTitle, {at["x"].get<int>(), at["y"].get<int>()}, {}, "right half of " + plus));
  ASSERT_TRUE(wait_until([&] { return on_air().size() == before + 1; }, 10s)) << on_air().dump();
  EXPECT_EQ(on_air().back(), at["title"]) << on_air().dump() << " after " << at.dump();
  // The list with its own scroll bar beside the rows, in the three themes.
  EXPECT_EQ(again.screenshot_themes(*x_, input, "media-list-scrolled"),
            (std::set<std::string>{"light", "warm", "dark"}));
  again.child.stop();
}

// An old collection copied from Windows: a folder and files named in Windows-1251 bytes. The folder is
// chosen, its files analysed and listed with their names shown as replacement characters, and a file's
// waveform drawn from its path; screenshots of the media pane in the three themes.
TEST_F(MediaLibraryTest, AWindows1251NamedFolderIsListedAnalysedAndDrawn) {
  Profile profile;
  const auto music = profile.root / "\xC0\xF0\xF5\xE8\xE2";  // "Архив"
  std::filesystem::create_directories(music);
  const auto song = music / "\xCF\xE5\xF1\xED\xFF.mp3";  // "Песня.mp3", untagged: the title is the name
  ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-af",
                   "volume=15dB", "-c:a", "libmp3lame", "-b:a", "128k", song.string()}));
  // The dialog hands the folder over in its record form: each Windows-1251 byte as U+EF80 + (byte - 0x80).
  const std::string folder_text = (profile.root.string() + "/\uEFC0\uEFF0\uEFF5\uEFE8\uEFE2");
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << "[" << json(folder_text).dump() << "]\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  DesktopInput input(x_->display());

  Studio studio;
  ASSERT_TRUE(studio.start_in_russian(*x_, profile, "cp1251", env, input));
  // The computer browser opens where it was last: in the folder, whose address and entry read U+FFFD.
  studio.eval("localStorage.setItem('vlvc-computer-path-v024', " + json(folder_text).dump() + "); return 1");
  ASSERT_TRUE(input.click({studio.control}, media_tab("Компьютер")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.computer-address input')?.value ?? null") ==
               profile.root.string() + "/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD";
      },
      20s))
      << studio.eval("return document.querySelector('.computer-address input')?.value ?? null").dump();
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return document.querySelectorAll('.computer-row').length") == 1; }, 10s));
  EXPECT_EQ(studio.eval("return document.querySelector('.computer-row').textContent")
                .get<std::string>()
                .find("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.mp3"),
            0u);
  EXPECT_EQ(studio.screenshot_themes(*x_, input, "computer-browser-cp1251"),
            (std::set<std::string>{"light", "warm", "dark"}));
  ASSERT_TRUE(input.click({studio.control}, button("Выбрать папку")));
  ASSERT_TRUE(input.click({studio.control}, media_tab("База")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.scan-summary small')?.textContent ?? null") ==
               "1/1 проанализировано";
      },
      60s))
      << studio.eval("return document.querySelector('.scan-summary')?.textContent ?? null").dump();
  const json rows = studio.eval(kRows);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_NE(rows[0]["title"].get<std::string>().find("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"), std::string::npos)
      << rows.dump();
  EXPECT_EQ(rows[0]["title"].get<std::string>().find("\xEE\xBF"), std::string::npos) << rows.dump();  // U+EFC0..U+EFFF
  EXPECT_EQ(rows[0]["duration"], "0:05");

  // On the on-air playlist, its waveform comes from the native side, which found the file by its path.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.media-item .media-copy')", {.repeat = 2}));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return Number(document.querySelector('[data-testid=on-air-waveform]').dataset.peaks)") > 96;
      },
      20s));

  // Pre-listened from the media pane: its 440 Hz tone is heard on the output.
  auto capture = pulse_->capture("studio_out");
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.media-item button[aria-label=\"Предпрослушать — не в LIVE\"]')"));
  ASSERT_TRUE(wait_until([&] { return studio.invoked("pfl_play") > 0; }, 10s));
  ASSERT_TRUE(capture->wait_for_frames(44100 * 3, 30s));
  capture->stop();
  const std::vector<float> heard = capture->samples();
  double loudest_db = -200;
  for (size_t f = 0; f + 4410 <= heard.size() / 2; f += 4410) {
    const double amplitude = tone_amplitude(heard, 44100, f, f + 4410, 440);
    loudest_db = std::max(loudest_db, 20 * std::log10(std::max(amplitude, 1e-10)));
  }
  std::printf("pre-listened 440 Hz at %.1f dBFS\n", loudest_db);
  EXPECT_GT(loudest_db, -30.0) << "the file was not heard";

  EXPECT_EQ(studio.screenshot_themes(*x_, input, "media-pane-cp1251"),
            (std::set<std::string>{"light", "warm", "dark"}));
  studio.child.stop();
}

// Level in dB of one tone over `seconds` of a capture from frame `from` (left channel).
double tone_db(const MonitorCapture& cap, size_t from, double seconds, double hz) {
  const auto all = cap.samples();
  const size_t len = static_cast<size_t>(seconds * 44100);
  if (all.size() / 2 < from + len) return -200;
  return 10 * std::log10(std::max(1e-20, tone_power(channel(all, 2, 0, from, len), 44100, hz) * 4));
}

TEST_F(MediaLibraryTest, ItemsAreHeardOnTheHeadphonesOnlyDraggedOntoTheAirAndAMissingFileIsReported) {
  pulse_.reset();
  pulse_ = std::make_unique<PulseServer>(
      std::vector<NullSinkSpec>{{"Studio_Out", "Studio output"}, {"Phones_Out", "Phones output"}});
  pulse_->set_default_sink("Studio_Out");
  Profile profile;
  const auto music = profile.root / "music";
  std::filesystem::create_directories(music);
  const auto listen = (music / "listen-660.wav").string();
  write_wav(listen, tone(660, 60.0, 44100, 2, 0.4f), 2, 44100);
  const auto jingle = (music / "jingle-1200.wav").string();
  write_wav(jingle, tone(1200, 40.0, 44100, 2, 0.4f), 2, 44100);
  const auto gone = (music / "gone-300.wav").string();
  write_wav(gone, tone(300, 5.0, 44100, 2, 0.4f), 2, 44100);
  // A folder the library does not know, reached through the computer tab.
  const auto desk = profile.root / "desk";
  std::filesystem::create_directories(desk);
  write_wav((desk / "desk-440.wav").string(), tone(440, 5.0, 44100, 2, 0.4f), 2, 44100);
  write_wav((desk / "desk-880.wav").string(), tone(880, 5.0, 44100, 2, 0.4f), 2, 44100);
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({listen, jingle, gone}).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  DesktopInput input(x_->display());

  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "prelisten", env));
  ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  // Russian, past the welcome, and the headphones chosen earlier in the pre-listen player.
  studio.eval(
      std::string(kMarkOldPage) +
      "localStorage.setItem('vlvc-ui-language', 'ru'); localStorage.setItem('vlvc-onboarding-v1', 'complete'); "
      "localStorage.setItem('velvicast-prelisten-v1', JSON.stringify({volume: 0.8, deviceName: 'Phones output'})); "
      "setTimeout(() => location.reload(), 50); return 1");
  ASSERT_TRUE(wait_until([&] { return new_page(studio.control) && studio.ready(); }, 60s));
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.media-toolbar-actions [aria-label=\"Добавить файлы\"]')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.scan-summary small')?.textContent ?? null") ==
               "3/3 проанализировано";
      },
      60s))
      << studio.eval("return document.querySelector('.media-pane')?.innerText ?? null").dump();
  const auto row = [](const std::string& file) {
    return "document.querySelector('.media-item[data-path$=\"" + file + "\"]')";
  };
  auto phones = pulse_->capture("Phones_Out");
  auto air = pulse_->capture("Studio_Out");
  ASSERT_TRUE(phones->wait_for_frames(44100 / 2, 10s));
  ASSERT_TRUE(air->wait_for_frames(44100 / 2, 10s));
  // Heard for two seconds from now: the tone on each output, in dB.
  const auto heard = [&](double hz) {
    std::this_thread::sleep_for(700ms);
    const size_t p = phones->frames(), a = air->frames();
    EXPECT_TRUE(phones->wait_for_frames(p + 44100 * 2, 10s));
    EXPECT_TRUE(air->wait_for_frames(a + 44100 * 2, 10s));
    return std::make_pair(tone_db(*phones, p, 2.0, hz), tone_db(*air, a, 2.0, hz));
  };
  const auto panel_shown = [&] { return studio.eval("return !!document.querySelector('.prelisten-panel')") == true; };

  // 1. The media pane's pre-listen button: the panel opens and the file plays on the headphones only.
  ASSERT_TRUE(input.click({studio.control}, row("listen-660.wav") + ".querySelector('.prelisten-media')"));
  ASSERT_TRUE(wait_until(panel_shown, 10s));
  const auto [pane_phones, pane_air] = heard(660);
  std::printf("media pane pre-listen 660 Hz: Phones_Out %.1f dB, Studio_Out %.1f dB\n", pane_phones, pane_air);
  EXPECT_GT(pane_phones, -35);
  EXPECT_LT(pane_air, -70);
  // The panel leaves the pane's foot free: its button is what lies under its own middle.
  EXPECT_EQ(studio.eval("const b = document.querySelector('.media-pane > .scan-folder'); const r = "
                        "b.getBoundingClientRect(); return [b.textContent.trim(), b.contains(document.elementFromPoint("
                        "r.left + r.width / 2, r.top + r.height / 2))]"),
            json::array({"Управление музыкальной базой", true}));
  EXPECT_EQ(studio.screenshot_themes(*x_, input, "media-pane-prelisten"),
            (std::set<std::string>{"light", "warm", "dark"}));
  ASSERT_TRUE(input.click({studio.control}, button("Остановить предпрослушивание")));
  ASSERT_TRUE(wait_until([&] { return !panel_shown(); }, 10s));
  const auto [stopped, stopped_air] = heard(660);
  std::printf("stopped from the panel: Phones_Out %.1f dB\n", stopped);
  EXPECT_LT(stopped, -70);
  (void)stopped_air;

  // 2. A pad's dialog: its file picker's pre-listen goes through the same player, stopped from the panel.
  ASSERT_TRUE(input.click(
      {studio.control}, "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'Джинглы')"));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-edit')"));
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.cart-dialog [aria-label=\"Предпрослушать: jingle-1200\"]')"));
  ASSERT_TRUE(wait_until(panel_shown, 10s));
  const auto [pad_phones, pad_air] = heard(1200);
  std::printf("pad picker pre-listen 1200 Hz: Phones_Out %.1f dB, Studio_Out %.1f dB\n", pad_phones, pad_air);
  EXPECT_GT(pad_phones, -35);
  EXPECT_LT(pad_air, -70);
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.prelisten-panel [aria-label=\"Остановить предпрослушивание\"]')"));
  ASSERT_TRUE(wait_until([&] { return !panel_shown(); }, 10s));
  EXPECT_LT(heard(1200).first, -70);
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog [aria-label=\"Закрыть\"]')"));
  // The dialog with its picker and the pre-listen panel in the three themes (the theme button lies under
  // the dialog: switched between two openings).
  {
    const char* kPalette = "return document.querySelector('.studio-shell').dataset.palette";
    std::set<std::string> themes;
    for (int i = 0; i < 3; ++i) {
      const std::string theme = studio.eval(kPalette);
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-edit')"));
      ASSERT_TRUE(input.click({studio.control},
                              "document.querySelector('.cart-dialog [aria-label=\"Предпрослушать: jingle-1200\"]')"));
      ASSERT_TRUE(wait_until(panel_shown, 10s));
      // The picker's search icon sits on the line of its field, left of it.
      EXPECT_EQ(studio.eval("const f = document.querySelector('.cart-dialog .media-picker .search-field'); const i = "
                            "f.querySelector('svg').getBoundingClientRect(), t = "
                            "f.querySelector('input').getBoundingClientRect(); return i.right <= t.left && i.bottom > "
                            "t.top && i.top < t.bottom"),
                true)
          << theme;
      wait_painted(studio.control);
      EXPECT_TRUE(x_->screenshot(output_dir() / ("pad-dialog-prelisten-" + theme + ".png")));
      themes.insert(theme);
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog [aria-label=\"Закрыть\"]')"));
      ASSERT_TRUE(wait_until([&] { return !panel_shown(); }, 10s)) << "the panel closes with the pad's dialog";
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
      ASSERT_TRUE(wait_until([&] { return studio.eval(kPalette) != theme; }, 10s)) << "still " << theme;
    }
    EXPECT_EQ(themes, (std::set<std::string>{"light", "warm", "dark"}));
  }
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'База')"));

  // 3. A row pressed and dragged with the pointer onto the on-air list lands at the drop row.
  const auto playlist = [&] {
    return studio.eval(
        "return [...document.querySelectorAll('.playlist-table tbody tr[data-index]')].map(r => "
        "r.querySelector('.track-cell')?.textContent ?? '')");
  };
  ASSERT_TRUE(input.double_click({studio.control}, row("jingle-1200.wav") + ".querySelector('.media-copy')"));
  ASSERT_TRUE(wait_until([&] { return playlist().size() == 1; }, 10s));
  const json from = studio.eval("const b = " + row("listen-660.wav") +
                                ".querySelector('.media-copy').getBoundingClientRect(); return [Math.round(b.left + "
                                "b.width / 2), Math.round(b.top + b.height / 2)]");
  ASSERT_TRUE(input.drag_onto(kMainTitle, from[0].get<int>(), from[1].get<int>(), {studio.control},
                              "document.querySelector('.playlist-table tbody tr[data-index=\"0\"]')"));
  ASSERT_TRUE(wait_until([&] { return playlist().size() == 2; }, 10s)) << playlist().dump();
  const json rows = playlist();
  std::printf("on-air list after the drag: %s\n", rows.dump().c_str());
  EXPECT_NE(rows[0].get<std::string>().find("listen-660"), std::string::npos) << "dropped before the first row";
  EXPECT_NE(rows[1].get<std::string>().find("jingle-1200"), std::string::npos);

  // 3a. A row's "+" clicked on its right half (the side next to the list's scrollbar) adds the item at the
  // end of the on-air list.
  const json plus = studio.eval("const b = " + row("jingle-1200.wav") +
                                ".querySelector('.add-media').getBoundingClientRect(); return [Math.round(b.left + "
                                "b.width * 0.8), Math.round(b.top + b.height / 2)]");
  ASSERT_TRUE(plus.is_array()) << plus.dump();
  ASSERT_TRUE(input.click_at(kMainTitle, {plus[0].get<int>(), plus[1].get<int>()}, {}, "the right half of \"+\""));
  ASSERT_TRUE(wait_until([&] { return playlist().size() == 3; }, 10s)) << playlist().dump();
  EXPECT_NE(playlist()[2].get<std::string>().find("jingle-1200"), std::string::npos) << playlist().dump();

  // 3b. A loop command's dialog: its file picker's pre-listen is heard on the headphones only and stops
  // from the panel.
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.playlist-table tbody tr[data-index=\"0\"] "
                          ".track-cell')"));
  ASSERT_TRUE(input.click({studio.control}, button("Вставить команду")));
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.command-popover button')].find(b => "
                          "b.textContent === 'Подложка циклом')"));
  const std::string command_listen =
      "document.querySelector('.entry-dialog [aria-label=\"Предпрослушать: listen-660\"]')";
  ASSERT_TRUE(input.click({studio.control}, command_listen))
      << studio.eval("return document.querySelector('[role=dialog]')?.innerText ?? 'no dialog'").dump();
  ASSERT_TRUE(wait_until(panel_shown, 10s));
  const auto [command_phones, command_air] = heard(660);
  std::printf("command dialog picker pre-listen 660 Hz: Phones_Out %.1f dB, Studio_Out %.1f dB\n", command_phones,
              command_air);
  EXPECT_GT(command_phones, -35);
  EXPECT_LT(command_air, -70);
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.prelisten-panel [aria-label=\"Остановить предпрослушивание\"]')"));
  ASSERT_TRUE(wait_until([&] { return !panel_shown(); }, 10s));
  EXPECT_LT(heard(660).first, -70);
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.entry-dialog button')].find(b => "
                          "b.textContent.trim() === 'Отмена' || b.textContent.trim() === "
                          "'Применить')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('.entry-dialog')") == true; }, 10s));

  // 3c. The computer tab: a file's "+" puts it right after the selected on-air row, and a file pressed and
  // dragged with the pointer onto the list lands at the drop row.
  const json before = playlist();
  ASSERT_GE(before.size(), 3u) << before.dump();
  const std::string second_row = "document.querySelector('.playlist-table tbody tr[data-index=\"1\"]')";
  ASSERT_TRUE(input.click({studio.control}, second_row + ".querySelector('.track-cell')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return " + second_row + ".classList.contains('selected')") == true; }, 10s))
      << studio.eval("return " + second_row + ".outerHTML").dump();
  ASSERT_TRUE(input.click({studio.control}, media_tab("Компьютер")));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.computer-address input')"));
  ASSERT_TRUE(input.key("ctrl+a"));
  ASSERT_TRUE(input.type(desk.string()));
  ASSERT_TRUE(input.key("Return"));
  const auto desk_row = [](const std::string& file) {
    return "[...document.querySelectorAll('.computer-row')].find(r => r.title.endsWith('/" + file + "'))";
  };
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !!" + desk_row("desk-880.wav")) == true; }, 20s))
      << studio.eval("return document.querySelector('.computer-browser')?.innerText ?? null").dump();
  ASSERT_TRUE(input.click({studio.control}, desk_row("desk-440.wav") + ".querySelector('.add-media')"));
  ASSERT_TRUE(wait_until([&] { return playlist().size() == before.size() + 1; }, 10s)) << playlist().dump();
  {
    const json after = playlist();
    std::printf("on-air list after the computer tab's +: %s\n", after.dump().c_str());
    EXPECT_NE(after[2].get<std::string>().find("desk-440"), std::string::npos) << "after the selected second row";
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(after[i < 2 ? i : i + 1], before[i]) << "row " << i << " of " << after.dump();
  }
  const json press =
      studio.eval("const b = " + desk_row("desk-880.wav") +
                  ".querySelector('.computer-name').getBoundingClientRect(); return [Math.round(b.left + "
                  "b.width / 2), Math.round(b.top + b.height / 2)]");
  ASSERT_TRUE(press.is_array()) << press.dump();
  ASSERT_TRUE(input.drag_onto(kMainTitle, press[0].get<int>(), press[1].get<int>(), {studio.control},
                              "document.querySelector('.playlist-table tbody tr[data-index=\"0\"]')"));
  ASSERT_TRUE(wait_until([&] { return playlist().size() == before.size() + 2; }, 10s)) << playlist().dump();
  {
    const json after = playlist();
    std::printf("on-air list after the computer tab's drag: %s\n", after.dump().c_str());
    EXPECT_NE(after[0].get<std::string>().find("desk-880"), std::string::npos) << "dropped before the first row";
    EXPECT_NE(after[3].get<std::string>().find("desk-440"), std::string::npos) << after.dump();
  }
  EXPECT_EQ(studio.screenshot_themes(*x_, input, "computer-tab-added"),
            (std::set<std::string>{"light", "warm", "dark"}));
  ASSERT_TRUE(input.click({studio.control}, media_tab("База")));

  // The library's menu in each theme: drawn over the studio, outside the pane, and whole inside the window.
  {
    const char* kPalette = "return document.querySelector('.studio-shell').dataset.palette";
    const char* kMenuButton = "document.querySelector('[aria-label=\"Меню медиатеки\"]')";
    std::set<std::string> themes;
    for (int i = 0; i < 3; ++i) {
      const std::string theme = studio.eval(kPalette);
      ASSERT_TRUE(input.click({studio.control}, kMenuButton));
      ASSERT_TRUE(
          wait_until([&] { return studio.eval("return !!document.querySelector('.media-menu')") == true; }, 10s));
      EXPECT_EQ(studio.eval(R"(
        const m = document.querySelector('.media-menu'), r = m.getBoundingClientRect();
        const last = [...m.querySelectorAll('button')].pop().getBoundingClientRect();
        return [!m.closest('.media-pane'), r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
                last.bottom <= r.bottom];)"),
                json::array({true, true, true}))
          << theme;
      wait_painted(studio.control);
      EXPECT_TRUE(x_->screenshot(output_dir() / ("media-menu-" + theme + ".png")));
      themes.insert(theme);
      ASSERT_TRUE(input.click({studio.control}, kMenuButton));
      ASSERT_TRUE(
          wait_until([&] { return studio.eval("return !document.querySelector('.media-menu')") == true; }, 10s));
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
      EXPECT_TRUE(wait_until([&] { return studio.eval(kPalette) != theme; }, 10s)) << "still " << theme;
    }
    EXPECT_EQ(themes, (std::set<std::string>{"light", "warm", "dark"}));
  }

  // 4. A file removed from disk is reported in the message line when the files are checked.
  std::filesystem::remove(gone);
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('[aria-label=\"Меню медиатеки\"]')"));
  ASSERT_TRUE(input.click({studio.control}, button("Проверить доступность файлов")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.studio-notification span')?.textContent ?? null") ==
               "Не найдено файлов: 1";
      },
      10s))
      << studio.eval("return document.querySelector('.studio-notification')?.textContent ?? null").dump();
  // The check's own dialog lists the file; once it is closed the message line still tells it.
  EXPECT_TRUE(x_->screenshot(output_dir() / "media-missing-dialog.png"));
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('[role=dialog] button')].find(b => "
                          "b.textContent.trim() === 'Готово')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('[role=dialog]')") == true; }, 10s));
  EXPECT_EQ(studio.screenshot_themes(*x_, input, "media-missing-reported"),
            (std::set<std::string>{"light", "warm", "dark"}));
  EXPECT_EQ(studio.eval("return document.querySelector('.studio-notification span')?.textContent ?? null"),
            "Не найдено файлов: 1");
  studio.child.stop();
}

}  // namespace
}  // namespace vz::test
