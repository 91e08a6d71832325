// The music database in its own window of the real program under Xvfb, with a private sound server and a
// local HTTPS stand-in for Wikimedia Commons, driven by real pointer and key events (xdotool): opened from
// the main window's media pane it lists the library (at the window's default width every column fits, each
// header on one line and the last play's date whole), narrows it by a typed filter and orders it by a sort
// chosen with the keyboard; a double-click opens a track's properties in the main window, where an edited
// title is saved and seen in the media pane, the file's embedded cover is shown, and a Commons search
// shows its hits with their licences. With normalisation on (the default) a loud file pre-listened from
// the database window plays at the target loudness, measured on the sound server's output. Screenshots
// of the window and of the properties dialog in the three themes go to the test output folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "broadcast_support/https_stub.h"
#include "desktop_session.h"
#include "media/loudness.h"
#include "support/pulse_server.h"
#include "support/signal.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;
constexpr const char* kDatabaseTitle = "Velvicast Zodudu 1.0.0 · Музыкальная база";

bool run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  return run_to_end(argv, env, 60s);
}

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

struct Track {
  std::string file, artist, title;
  int seconds;
};

const std::vector<Track> kTracks = {
    {"t1.mp3", "Zemfira", "Arrivederci", 3}, {"t2.mp3", "Zveri", "Rayony", 5}, {"t3.mp3", "Kino", "Gruppa krovi", 4},
    {"t4.mp3", "Alpha", "Omega", 2},         {"t5.mp3", "Ёлка", "Прованс", 6},
};

// Stereo files with tags; "Kino" carries a 300 × 300 picture as its front cover, "Loud" is a loud tone.
void make_folder(const std::filesystem::path& dir, const std::filesystem::path& work) {
  std::filesystem::create_directories(dir);
  const auto cover = work / "cover.png";
  ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2a7fd4:s=300x300", "-frames:v", "1",
                   cover.string()}));
  // The plain files in one ffmpeg run: input i to file i, each with its own tags.
  std::vector<std::string> encode{"ffmpeg", "-v", "error", "-y"};
  for (size_t i = 0; i < kTracks.size(); ++i)
    encode.insert(encode.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(300 + 40 * i) +
                                     ":duration=" + std::to_string(kTracks[i].seconds)});
  for (size_t i = 0; i < kTracks.size(); ++i)
    encode.insert(encode.end(), {"-map", std::to_string(i), "-ac", "2", "-metadata", "title=" + kTracks[i].title,
                                 "-metadata", "artist=" + kTracks[i].artist, "-c:a", "libmp3lame", "-b:a", "128k",
                                 (work / ("plain-" + kTracks[i].file)).string()});
  ASSERT_TRUE(run(encode));
  for (size_t i = 0; i < kTracks.size(); ++i) {
    const Track& t = kTracks[i];
    const auto plain = work / ("plain-" + t.file);
    if (t.artist == "Kino") {
      ASSERT_TRUE(run({"ffmpeg",
                       "-v",
                       "error",
                       "-y",
                       "-i",
                       plain.string(),
                       "-i",
                       cover.string(),
                       "-map",
                       "0:a",
                       "-map",
                       "1:v",
                       "-c",
                       "copy",
                       "-id3v2_version",
                       "3",
                       "-metadata:s:v",
                       "comment=Cover (front)",
                       "-disposition:v",
                       "attached_pic",
                       (dir / t.file).string()}));
    } else {
      std::filesystem::copy_file(plain, dir / t.file);
    }
  }
  // About −9 LUFS with a true peak near −6 dBTP: the default target asks for −14 dB.
  ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=997:duration=14", "-af",
                   "volume=0.5", "-ac", "2", "-metadata", "title=Tone", "-metadata", "artist=Loud", "-c:a", "pcm_s16le",
                   (dir / "loud.wav").string()}));
}

struct Studio : StudioProcess {
  json eval(const std::string& body, const std::string& window = "main") { return control.eval(window, body); }
  json db(const std::string& body) { return eval(body, "database"); }
  bool ready() {
    try {
      return eval("return document.readyState === 'complete' && !!document.querySelector('.media-pane')") == true;
    } catch (...) {
      return false;
    }
  }
  size_t answered(const std::string& window, const std::string& cmd) {
    size_t n = 0;
    for (const auto& line : trace())
      if (line == "answered " + window + " " + cmd) ++n;
    return n;
  }
};

// The names of the database table cut off by their column.
constexpr const char* kClippedNames =
    "return [...document.querySelectorAll('.music-database-table .name-cell')].filter(c => c.scrollWidth > "
    "c.clientWidth).map(c => c.textContent)";
// What of the table does not fit the window at its default width: the table scrolling sideways, a column
// header cut or on more than one line, a last play's date and time cut (and no date shown at all).
constexpr const char* kCutColumns = R"(
  const out = [];
  const scroll = document.querySelector('[data-testid=music-database-scroll]');
  if (scroll.scrollWidth > scroll.clientWidth) out.push(`table ${scroll.scrollWidth} > ${scroll.clientWidth}`);
  for (const th of document.querySelectorAll('.music-database-table thead th')) {
    const text = th.textContent.trim();
    if (!text) continue;
    const range = document.createRange();
    range.selectNodeContents(th);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    if (th.scrollWidth > th.clientWidth || lines !== 1)
      out.push(`${text}: ${th.scrollWidth} > ${th.clientWidth}, ${lines} lines`);
  }
  const dates = [...document.querySelectorAll('.music-database-table td.last-played-cell')]
    .filter((td) => /\d/.test(td.textContent));
  if (dates.length === 0) out.push('no last play shown');
  for (const td of dates)
    if (td.scrollWidth > td.clientWidth) out.push(`${td.textContent}: ${td.scrollWidth} > ${td.clientWidth}`);
  return out)";
constexpr const char* kTableRows =
    "return [...document.querySelectorAll('.music-database-table tbody tr:not(.spacer)')]"
    ".map(r => r.querySelector('.name-cell').textContent);";
constexpr const char* kPaneRows =
    "return [...document.querySelectorAll('.media-item .media-copy strong')].map(e => e.textContent);";

// The Commons answer: three free pictures, each with its licence and a thumbnail served by the stand-in.
json commons_routes(const vz::testing::HttpsStub& stub, const std::string& png) {
  const std::vector<std::pair<std::string, std::string>> licences = {
      {"CC BY-SA 4.0", "https://creativecommons.org/licenses/by-sa/4.0/"},
      {"CC BY 2.0", "https://creativecommons.org/licenses/by/2.0/"},
      {"CC0", ""}};
  json pages = json::array();
  json routes = json::object();
  for (int i = 0; i < 3; ++i) {
    const int id = 501 + i;
    pages.push_back({{"pageid", id},
                     {"title", "File:Kino concert " + std::to_string(i + 1) + ".png"},
                     {"imageinfo",
                      {{{"mime", "image/png"},
                        {"thumburl", "https://" + stub.host() + "/wikipedia/commons/" + std::to_string(id) + ".png"},
                        {"thumbwidth", 300},
                        {"thumbheight", 300},
                        {"descriptionurl", "https://" + stub.host() + "/wiki/File:Kino_" + std::to_string(id) + ".png"},
                        {"extmetadata",
                         {{"Artist", {{"value", "Photographer " + std::to_string(i + 1)}}},
                          {"LicenseShortName", {{"value", licences[i].first}}},
                          {"LicenseUrl", {{"value", licences[i].second}}}}}}}}});
    routes["/wikipedia/commons/" + std::to_string(id) + ".png"] = {{"body_base64", base64(png)},
                                                                   {"headers", {{"Content-Type", "image/png"}}}};
  }
  routes["/w/api.php"] = {{"body", json{{"batchcomplete", true}, {"query", {{"pages", pages}}}}.dump()}};
  return routes;
}

// Integrated loudness of captured float frames by the studio's own meter.
double integrated_lufs(const std::vector<float>& samples) {
  media::LoudnessMeter meter(44100, 2);
  meter.push(samples);
  meter.flush();
  return meter.finish().integrated_lufs.value_or(-999);
}

class DatabaseWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    pulse_ = std::make_unique<PulseServer>(
        std::vector<NullSinkSpec>{{"studio_out", "Studio output"}, {"phones_out", "Phones output"}});
    pulse_->set_default_sink("studio_out");
  }
  void TearDown() override {
    pulse_.reset();
    x_.reset();
  }
  std::unique_ptr<XServer> x_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(DatabaseWindowTest, ListsFiltersSortsEditsShowsCoversSearchesCommonsAndPlaysAtTheTargetLoudness) {
  Profile profile;
  const auto music = profile.root / "music";
  make_folder(music, profile.root);
  vz::testing::HttpsStub commons;
  commons.set_routes(commons_routes(commons, read_bytes(profile.root / "cover.png")));
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({music.string()}).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_CA_FILE"] = commons.ca_file();
  env["VZ_COMMONS_HOST"] = commons.host();
  env["VZ_COMMONS_UPLOAD_HOST"] = commons.host();
  env["VZ_COMMONS_THUMBNAIL_HOST"] = commons.host();
  DesktopInput input(x_->display(), {.click_delay = 80, .type_delay = 60, .key_delay = 80});
  const size_t kAll = kTracks.size() + 1;

  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "db", env));
  ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  // Russian, and the headphones (at full volume) chosen earlier in the pre-listen player.
  studio.eval(std::string(kMarkOldPage) +
              "localStorage.setItem('vlvc-ui-language', 'ru'); localStorage.setItem('velvicast-prelisten-v1', "
              "JSON.stringify({volume: 1, deviceName: 'Phones output'})); setTimeout(() => location.reload(), 50); "
              "return 1");
  ASSERT_TRUE(wait_until([&] { return new_page(studio.control) && studio.ready(); }, 60s));
  // The welcome of a first start comes with the page's first drawing, so the ready page shows it
  // when it is to be shown.
  if (studio.eval("return !!document.querySelector('[role=dialog]')") == true) {
    ASSERT_TRUE(input.click({studio.control}, button("Пока просто посмотреть студию")));
  }
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('[role=dialog]')") == true; }, 10s));

  // The folder goes into the library through the media pane, and every file is analysed.
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === "
                          "'Компьютер')"));
  ASSERT_TRUE(input.click({studio.control}, button("Выбрать папку")));
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'База')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.scan-summary small')?.textContent") ==
               std::to_string(kAll) + "/" + std::to_string(kAll) + " проанализировано";
      },
      120s));

  // Kino played on air from the media pane, to its end.
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.media-pane button.add-media')].find(b => "
                          "b.getAttribute('aria-label').includes('Gruppa krovi'))"));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  constexpr const char* kPlayButton =
      "return document.querySelector('.on-air-panel .primary-play').getAttribute('aria-label')";
  ASSERT_TRUE(wait_until([&] { return studio.eval(kPlayButton) == "Пауза"; }, 20s)) << studio.eval(kPlayButton);
  ASSERT_TRUE(wait_until([&] { return studio.eval(kPlayButton) == "Воспроизвести выбранный трек"; }, 30s));

  // The database window, opened from the media pane, lists the whole library.
  ASSERT_TRUE(input.click({studio.control}, button("Управление музыкальной базой")));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kDatabaseTitle); }, 20s));
  ASSERT_TRUE(wait_until(
      [&] {
        try {
          return studio.db(kTableRows).size() == kAll;
        } catch (...) {
          return false;
        }
      },
      20s));
  EXPECT_EQ(studio.db(kTableRows), json({"Ёлка — Прованс", "Alpha — Omega", "Kino — Gruppa krovi", "Loud — Tone",
                                         "Zemfira — Arrivederci", "Zveri — Rayony"}))
      << "artist order, Cyrillic before Latin as the Russian collation has it";
  EXPECT_EQ(studio.db("return document.querySelector('[data-testid=music-database-count]').textContent"),
            "Показано 6 из 6");

  // The play is counted in the database window, its time in the short date form.
  constexpr const char* kKinoPlays =
      "const r = [...document.querySelectorAll('.music-database-table tr[data-id]')].find(r => "
      "r.querySelector('.name-cell')?.textContent === 'Kino — Gruppa krovi'); "
      "return r ? [...r.querySelectorAll('td')].slice(8, 10).map(d => d.textContent) : null";
  const json kino = studio.db(kKinoPlays);
  ASSERT_TRUE(kino.is_array()) << kino.dump();
  EXPECT_EQ(kino[0], "1");
  EXPECT_TRUE(std::regex_match(kino[1].get<std::string>(), std::regex(R"(\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2})")))
      << kino.dump();

  // A typed filter, then the sort by duration chosen with the keyboard.
  ASSERT_TRUE(input.click({studio.control, "database", kDatabaseTitle},
                          "document.querySelector('.music-database input[type=search]')"));
  ASSERT_TRUE(input.type("Zemf"));
  ASSERT_TRUE(wait_until([&] { return studio.db(kTableRows) == json({"Zemfira — Arrivederci"}); }, 10s))
      << studio.db(kTableRows).dump();
  ASSERT_TRUE(input.key("ctrl+a"));
  ASSERT_TRUE(input.key("BackSpace"));
  ASSERT_TRUE(wait_until([&] { return studio.db(kTableRows).size() == kAll; }, 10s));
  ASSERT_TRUE(input.key("Tab"));
  ASSERT_TRUE(input.key("Tab"));
  ASSERT_TRUE(input.key("Down Down Down"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.db("return document.querySelectorAll('.music-database select')[1].value") == "duration"; },
      10s))
      << studio.db("return document.activeElement.outerHTML").dump();
  ASSERT_TRUE(wait_until([&] { return studio.db(kTableRows)[0] == "Loud — Tone"; }, 10s))
      << studio.db(kTableRows).dump();
  EXPECT_EQ(studio.db(kTableRows), json({"Loud — Tone", "Ёлка — Прованс", "Zveri — Rayony", "Kino — Gruppa krovi",
                                         "Zemfira — Arrivederci", "Alpha — Omega"}));

  // The window in the three themes, following the main window's theme.
  std::set<std::string> themes;
  for (int i = 0; i < 3; ++i) {
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    ASSERT_TRUE(wait_until(
        [&] { return studio.db("return document.querySelector('.studio-shell').dataset.palette") == theme; }, 30s));
    wait_painted(studio.control, "database");
    // The artist — title column at its default width shows each whole name.
    EXPECT_EQ(studio.db(kClippedNames), json::array()) << theme;
    // Every column fits the window's default width: headers on one line, the last play's date whole.
    EXPECT_EQ(studio.db(kCutColumns), json::array())
        << theme << " at " << studio.db("return window.innerWidth").dump() << " px";
    EXPECT_TRUE(x_->screenshot(output_dir() / ("database-window-" + theme + ".png")));
    themes.insert(theme);
    studio.eval("document.querySelector('.theme-button').click(); return 1");
  }
  EXPECT_EQ(themes, (std::set<std::string>{"light", "warm", "dark"}));

  // Normalisation: the loud file, pre-listened from the database window, plays through the studio's
  // pre-listen player on the headphones only, at about −23 LUFS, until its panel stops it.
  ASSERT_TRUE(wait_until([&] { return studio.answered("main", "audio_set_file_gains") > 0; }, 20s));
  std::this_thread::sleep_for(1500ms);
  auto capture = pulse_->capture("phones_out");
  auto speakers = pulse_->capture("studio_out");
  ASSERT_TRUE(input.click({studio.control, "database", kDatabaseTitle},
                          "document.querySelector('tr[data-id] button[aria-label=\"Предпрослушать Loud — Tone\"]')"));
  ASSERT_TRUE(wait_until([&] { return studio.answered("main", "pfl_play") > 0; }, 10s));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.prelisten-panel')") == true; }, 10s));
  ASSERT_TRUE(capture->wait_for_frames(44100 * 12, 30s));
  capture->stop();
  speakers->stop();
  const double played = integrated_lufs(capture->samples());
  const double on_speakers = peak(channel(speakers->samples(), 2, 0));
  std::printf(
      "loud file (about -9 LUFS in the file) played back at %.2f LUFS on the headphones, target -23; "
      "Studio_Out peak %.6f\n",
      played, on_speakers);
  EXPECT_NEAR(played, -23.0, 1.0);
  EXPECT_LT(on_speakers, 0.001) << "nothing of the pre-listen on the studio's output";
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.prelisten-panel [aria-label=\"Остановить предпрослушивание\"]')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.prelisten-panel')") == true; }, 10s));
  ASSERT_TRUE(wait_until([&] { return studio.answered("main", "pfl_stop") > 0; }, 10s));

  // Properties: a double-click in the window opens them in the main window.
  ASSERT_TRUE(input.click({studio.control, "database", kDatabaseTitle},
                          "[...document.querySelectorAll('.music-database-table .name-cell')].find(c => c.textContent "
                          "=== 'Kino — Gruppa krovi')",
                          {.repeat = 2}));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.media-properties')") == true; }, 15s));
  // Its embedded cover, read from the file.
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("const f = document.querySelector('.media-cover'); return f && f.dataset.source") ==
               "embedded";
      },
      20s));
  EXPECT_EQ(studio.eval("return document.querySelector('[data-testid=media-cover]').naturalWidth"), 300);

  // The title edited with the keyboard.
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.media-properties .form-field')].find(f => "
                          "f.textContent.startsWith('Название')).querySelector('input')"));
  ASSERT_TRUE(input.key("ctrl+a"));
  ASSERT_TRUE(input.type("Krov edited"));
  // Key events reach a loaded page with some delay: wait until the field holds the whole text.
  ASSERT_TRUE(wait_until([&] { return studio.eval("return document.activeElement.value") == "Krov edited"; }, 15s))
      << studio.eval("return document.activeElement.value").dump();
  // A Commons search against the stand-in lists the pictures with their licences.
  ASSERT_TRUE(input.click({studio.control}, button("Найти свободное изображение")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.commons-dialog')") == true; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.commons-dialog button.primary')"));
  const char* hits =
      "return [...document.querySelectorAll('.commons-hits li')].map(li => ({ licence: "
      "li.querySelector('small').textContent, picture: !!li.querySelector('img') }));";
  ASSERT_TRUE(wait_until(
      [&] {
        const json h = studio.eval(hits);
        return h.size() == 3 && h[0]["picture"] == true && h[2]["picture"] == true;
      },
      20s))
      << studio.eval(hits).dump();
  EXPECT_EQ(studio.eval(hits),
            json::parse(R"([{"licence":"CC BY-SA 4.0","picture":true},{"licence":"CC BY 2.0","picture":true},)"
                        R"({"licence":"CC0","picture":true}])"));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.commons-hits li button')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.commons-credit')") == true; }, 30s));
  const std::string credit = studio.eval("return document.querySelector('.commons-credit').textContent");
  EXPECT_NE(credit.find("Лицензия: CC BY-SA 4.0 · https://creativecommons.org/licenses/by-sa/4.0/"), std::string::npos)
      << credit;
  EXPECT_NE(credit.find("Photographer 1"), std::string::npos) << credit;
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "commons-search.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Использовать изображение")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.commons-dialog')") == true; }, 20s));

  // The properties show the picture's source as a link and the last play in the short date form.
  constexpr const char* kSourceLink =
      "const b = document.querySelector('.media-attribution button.link-button'); "
      "return b ? [b.textContent, b.title] : null";
  ASSERT_TRUE(wait_until([&] { return studio.eval(kSourceLink).is_array(); }, 10s));
  EXPECT_EQ(studio.eval(kSourceLink)[0], "Источник и условия использования");
  EXPECT_EQ(studio.eval(kSourceLink)[1].get<std::string>().rfind("https://", 0), 0u) << studio.eval(kSourceLink).dump();
  const std::string plays = studio.eval(
      "return [...document.querySelectorAll('.media-properties span')].map(s => s.textContent).find(t => "
      "t.startsWith('Играло'))");
  EXPECT_TRUE(std::regex_match(plays, std::regex(R"(Играло: 1 · Последний запуск: \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2})")))
      << plays;
  // Its sample rate and its measured loudness and true peak read with the Russian decimal comma.
  const json facts = studio.eval(
      "return [document.querySelector('.media-overview span')?.textContent ?? '', "
      "document.querySelector('.media-analysis-facts')?.textContent ?? '']");
  EXPECT_NE(facts[0].get<std::string>().find(" · 44,1 кГц"), std::string::npos) << facts.dump();
  EXPECT_TRUE(std::regex_search(facts[1].get<std::string>(),
                                std::regex(R"(Громкость: -?\d+,\d LUFS.*Истинный пик: -?\d+,\d dBTP)")))
      << facts.dump();

  // The properties dialog, with its link and date, in the three themes.
  for (int i = 0; i < 3; ++i) {
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / ("media-properties-" + theme + ".png")));
    // Its cue and fade seconds, at the foot of the dialog.
    studio.eval("document.querySelector('.media-cues').scrollIntoView({block: 'end'}); return 1");
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / ("media-properties-cues-" + theme + ".png")));
    studio.eval("document.querySelector('.media-properties .dialog-scroll-body').scrollTop = 0; return 1");
    studio.eval("document.querySelector('.theme-button').click(); return 1");
  }
  // The five cue and fade fields read in seconds with two decimals after the comma.
  constexpr const char* kCueFields = "return [...document.querySelectorAll('.media-cues input')].map(i => i.value)";
  const json cue_fields = studio.eval(kCueFields);
  ASSERT_EQ(cue_fields.size(), 5u) << cue_fields.dump();
  for (const auto& value : cue_fields)
    EXPECT_TRUE(std::regex_match(value.get<std::string>(), std::regex(R"(\d+,\d\d)"))) << cue_fields.dump();

  // The track's defaults set on the waveform: the cue editor opens over the properties, its IN typed and
  // saved, and the properties show the new cue in.
  ASSERT_TRUE(input.click({studio.control}, button("Настроить на волне и прослушать")));
  constexpr const char* kCueIn = "document.querySelector('.cue-editor-dialog input[name=cue-in]')";
  ASSERT_TRUE(wait_until([&] { return studio.eval(std::string("return !!") + kCueIn) == true; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, kCueIn));
  ASSERT_TRUE(input.key("ctrl+a"));
  // A decimal typed key by key with the Russian comma stays as typed, and the field shows its value with the
  // comma once it is left.
  ASSERT_TRUE(input.type("1,5"));
  ASSERT_TRUE(input.key("Tab"));
  ASSERT_TRUE(wait_until([&] { return studio.eval(std::string("return ") + kCueIn + ".value") == "1,50"; }, 30s))
      << studio.eval(std::string("return ") + kCueIn + ".value").dump();
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "cue-editor-from-properties.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Сохранить границы")));
  constexpr const char* kDefaultCueIn = "document.querySelector('.media-cues input')";
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(std::string("return ") + kDefaultCueIn + "?.value") == "1,50" &&
               studio.eval("return !document.querySelector('.cue-editor-dialog')") == true;
      },
      10s))
      << studio.eval(std::string("return ") + kDefaultCueIn + "?.value").dump();
  // The properties' own cue in steps by a hundredth with Up and still reads with the comma.
  ASSERT_TRUE(input.click({studio.control}, kDefaultCueIn));
  ASSERT_TRUE(input.key("Up Up"));
  ASSERT_TRUE(wait_until([&] { return studio.eval(std::string("return ") + kDefaultCueIn + ".value") == "1,52"; }, 30s))
      << studio.eval(std::string("return ") + kDefaultCueIn + ".value").dump();

  // Saved and closed: the media pane shows the new title and the catalog holds it.
  ASSERT_TRUE(input.click({studio.control}, button("Сохранить и закрыть")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.media-properties')") == true; }, 10s));
  ASSERT_TRUE(wait_until(
      [&] {
        const json rows = studio.eval(kPaneRows);
        return std::find(rows.begin(), rows.end(), json("Kino — Krov edited")) != rows.end();
      },
      10s))
      << studio.eval(kPaneRows).dump();
  // The sound dialog holds the file loudness settings: on, every file measured; a target set by keys is kept.
  ASSERT_TRUE(input.click({studio.control}, button("Звук и монитор")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "return document.querySelector('.sound-settings-dialog .file-normalization legend')"
                   "?.textContent") == "Громкость файлов · LUFS";
      },
      10s));
  EXPECT_EQ(studio.eval("const f = document.querySelector('.file-normalization'); return [f.querySelector("
                        "'input[type=checkbox]').checked, f.querySelector('p').textContent.split('.')[0]]"),
            json::array({true, "Измерено 6 из 6"}));
  // The ducking times in seconds with the decimal comma.
  EXPECT_EQ(studio.eval("return [...document.querySelectorAll('.sound-settings-dialog label > span')].map(s => "
                        "s.textContent).filter(t => t.startsWith('Приглушать за') || t.startsWith('Возвращать за'))"),
            json::array({"Приглушать за · 0,3 с", "Возвращать за · 0,7 с"}));
  // The loudness fields read with the decimal comma.
  constexpr const char* kLoudnessFields =
      "return [...document.querySelectorAll('.file-normalization-fields input')].map(i => i.value)";
  EXPECT_EQ(studio.eval(kLoudnessFields), json::array({"-23", "-1,5", "12"}));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.file-normalization-fields input')"));
  // Six steps of 0.5 up from the default of -23, kept as a number.
  ASSERT_TRUE(input.key("Up Up Up Up Up Up"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return JSON.parse(localStorage.getItem('vlvc-file-normalization-v1'))?.targetLufs") == -20;
      },
      30s))
      << studio.eval(kLoudnessFields).dump();
  // One step down from the ceiling's -1.5 shows -2 and keeps -2.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelectorAll('.file-normalization-fields input')[1]"));
  ASSERT_TRUE(input.key("Down"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return JSON.parse(localStorage.getItem('vlvc-file-normalization-v1'))?.ceilingDb") == -2;
      },
      30s))
      << studio.eval(kLoudnessFields).dump();
  ASSERT_TRUE(input.key("Down"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(kLoudnessFields) == json::array({"-20", "-2,5", "12"});
      },
      30s))
      << studio.eval(kLoudnessFields).dump();
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "sound-dialog-normalisation.png"));
  ASSERT_TRUE(
      input.click({studio.control}, "document.querySelector('.sound-settings-dialog .dialog-actions button.primary')"));

  // The folders dialog from the media pane's menu: the folders panel alone, with the library's counts.
  ASSERT_TRUE(input.click({studio.control}, button("Меню медиатеки")));
  ASSERT_TRUE(input.click({studio.control}, button("Папки музыкальной базы")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "return document.querySelector('.catalog-dialog .catalog-folders-status, .catalog-dialog "
                   "details')?.open") == true;
      },
      10s));
  EXPECT_EQ(studio.eval("return document.querySelector('.catalog-dialog h2, .catalog-dialog [id$=-title]')"
                        "?.textContent"),
            "Музыкальная база");
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "catalog-folders-dialog.png"));
  ASSERT_TRUE(
      input.click({studio.control}, "document.querySelector('.catalog-dialog .dialog-actions button.primary')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.catalog-dialog')") == true; }, 30s));

  // The database window, brought back, shows the edit too.
  ASSERT_TRUE(input.click({studio.control}, button("Управление музыкальной базой")));
  ASSERT_TRUE(wait_until(
      [&] {
        const json rows = studio.db(kTableRows);
        return std::find(rows.begin(), rows.end(), json("Kino — Krov edited")) != rows.end();
      },
      10s));
  ASSERT_TRUE(studio.destroy());
}

}  // namespace
}  // namespace vz::test
