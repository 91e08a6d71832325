// The on-air screen in the real program under Xvfb with a private sound server, driven by real pointer
// events (xdotool): three generated tracks added to the on-air playlist through its "add file" button
// play in turn with the automatic crossfade at the planned moment (measured on the Studio_Out monitor),
// a cart pad fires its jingle over the music, and the window's close button runs the close sequence,
// whose commands reach the native side in order before the process ends with 0. Screenshots of the
// screen in the three themes and at 1,150 pixels go to the test output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "broadcast_support/https_stub.h"
#include "desktop_session.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/wav.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;
// The theme the screen shows; a click on the theme button changes it a moment later.
constexpr const char* kPalette = "return document.querySelector('.studio-shell').dataset.palette";
constexpr unsigned kRate = 44100;

std::filesystem::path output_dir() {
  std::filesystem::path dir = VZ_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

// A tone at 0.4 (20 s unless told) whose last 4 s drop to 0.1: the analysis finds a 4 s fade-out and so
// suggests a 4 s overlap with the next track.
void write_track(const std::string& path, double frequency, double seconds = 20.0) {
  auto x = tone(frequency, seconds, kRate, 2, 0.4f);
  const size_t quiet_from = static_cast<size_t>((seconds - 4.0) * kRate) * 2;
  for (size_t i = quiet_from; i < x.size(); ++i) x[i] *= 0.25f;
  write_wav(path, x, 2, kRate);
}

// One such track per frequency in `folder` (made if missing), named "tone-<Hz>.wav"; their paths.
std::vector<std::string> write_tones(const std::filesystem::path& folder, std::initializer_list<double> frequencies) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> tracks;
  for (double f : frequencies) {
    tracks.push_back((folder / ("tone-" + std::to_string(int(f)) + ".wav")).string());
    write_track(tracks.back(), f);
  }
  return tracks;
}

struct Studio {
  Child child;
  ControlClient control;
  bool start(const XServer& x, const Profile& p, const std::string& name, std::map<std::string, std::string> extra) {
    const auto socket = p.root / (name + ".sock");
    auto env = p.env(x.display(), socket);
    for (auto& [k, v] : extra) env[k] = v;
    child = spawn({program_path()}, env, p.root / (name + ".log"));
    return child.pid > 0 && control.connect(socket, 30s);
  }
  json eval(const std::string& body) { return control.eval("main", body); }
  bool ready() {
    try {
      return eval("return document.readyState === 'complete' && !!document.querySelector('.playlist-pane')") == true;
    } catch (...) {
      return false;
    }
  }
  json trace() { return control.call({{"op", "trace"}})["ok"]; }
};

std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + json(label).dump() +
         " || b.getAttribute('aria-label') === " + json(label).dump() + ")";
}

// Amplitude of a frequency in channel 0 of a stereo capture over frames [from, from + count).
double level(const std::vector<float>& x, size_t from, size_t count, double frequency) {
  const auto mono = channel(x, 2, 0, from, count);
  return 2 * std::sqrt(tone_power(mono, kRate, frequency));
}

// First frame from `from` on where the frequency's amplitude over 50 ms windows reaches `threshold` and is
// still there half a second later (a click is no onset).
size_t onset(const std::vector<float>& x, size_t from, double frequency, double threshold) {
  const size_t window = kRate / 20;
  for (size_t f = from; f + window <= x.size() / 2; f += window / 5)
    if (level(x, f, window, frequency) >= threshold && f + kRate / 2 + window <= x.size() / 2 &&
        level(x, f + kRate / 2, window, frequency) >= threshold)
      return f;
  return static_cast<size_t>(-1);
}

// How the program is opened: the name of its socket and log, a page script run with the language set
// before the page reloads (local settings), whether the welcome dialog is dismissed as by a presenter
// who only looks around, and the window's size (kept as the window manager gave it when 0).
struct Opening {
  std::string name = "onair";
  std::string settings{};
  bool dismiss_welcome = true;
  int width = 0, height = 0;
};

// The program started in Russian in `env`, opened as `how` says.
void open_studio(Studio& studio, XServer& x, const Profile& profile, const std::map<std::string, std::string>& env,
                 DesktopInput& input, const Opening& how = {}) {
  ASSERT_TRUE(studio.start(x, profile, how.name, env));
  ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x.window_viewable(kMainTitle); }, 30s));
  studio.eval(std::string(kMarkOldPage) + "localStorage.setItem('vlvc-ui-language', 'ru'); " + how.settings +
              " setTimeout(() => location.reload(), 50); return 1");
  ASSERT_TRUE(wait_until([&] { return new_page(studio.control) && studio.ready(); }, 60s));
  if (how.dismiss_welcome) {
    // The welcome of a first start comes with the page's first drawing, so the ready page shows it
    // when it is to be shown.
    if (studio.eval("return !!document.querySelector('[role=dialog]')") == true) {
      ASSERT_TRUE(input.click({studio.control}, button("Пока просто посмотреть студию")));
    }
    ASSERT_TRUE(
        wait_until([&] { return studio.eval("return !document.querySelector('[role=dialog]')") == true; }, 10s));
  }
  if (how.width > 0) {
    ASSERT_TRUE(x.resize_window(kMainTitle, how.width, how.height));
    ASSERT_TRUE(wait_until([&] { return studio.eval("return window.innerWidth") == how.width; }, 30s));
  }
}

// Runs `step` in each of the three themes, the theme changed from the header's button after each step; the
// themes it ran in (a step's fatal failure ends the round).
std::set<std::string> each_theme(Studio& studio, DesktopInput& input,
                                 const std::function<void(const std::string& theme)>& step) {
  std::set<std::string> themes;
  for (int i = 0; i < 3; ++i) {
    const std::string theme = studio.eval(kPalette);
    step(theme);
    if (::testing::Test::HasFatalFailure()) break;
    themes.insert(theme);
    EXPECT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
    EXPECT_TRUE(wait_until([&] { return studio.eval(kPalette) != theme; }, 30s));
  }
  return themes;
}

const std::set<std::string> kThemes = {"light", "warm", "dark"};

class OnAirScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    pulse_ = std::make_unique<PulseServer>(std::vector<NullSinkSpec>{{"Studio_Out", "Studio output"}});
  }
  void TearDown() override {
    pulse_.reset();
    x_.reset();
  }
  std::unique_ptr<XServer> x_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(OnAirScreenTest, ThreeTracksCrossfadeAtThePlannedMomentACartFiresAndTheCloseSequenceEndsTheProgram) {
  Profile profile;
  const auto music = profile.root / "music";
  std::filesystem::create_directories(music);
  const std::vector<double> freqs = {440, 660, 880};
  std::vector<std::string> tracks;
  for (size_t i = 0; i < freqs.size(); ++i) {
    tracks.push_back(
        (music / ("tone" + std::to_string(i + 1) + "-" + std::to_string(int(freqs[i])) + ".wav")).string());
    write_track(tracks.back(), freqs[i]);
  }
  const auto jingle = (music / "jingle-1500.wav").string();
  write_wav(jingle, tone(1500, 3.0, kRate, 2, 0.5f), 2, kRate);
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json(tracks).dump() << "\n" << json::array({jingle}).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  env["VZ_SHELL_TRACE_FILE"] = (profile.root / "trace.txt").string();
  DesktopInput input(x_->display(), {.click_delay = 80, .key_delay = 60});

  Studio studio;
  ASSERT_NO_FATAL_FAILURE(open_studio(studio, *x_, profile, env, input));

  // The three tracks through the playlist's own button, analysed, each with its 4 s transition.
  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  const char* kRows = R"(
    return [...document.querySelectorAll('.playlist-table tbody tr')].map(r => ({
      title: r.querySelector('.track-cell strong').textContent,
      duration: r.children[6].textContent, transition: r.querySelector('.transition-cell').textContent }));)";
  ASSERT_TRUE(wait_until(
      [&] {
        const json rows = studio.eval(kRows);
        return rows.size() == 3 && rows[2]["transition"] == "XFade 4,0 c" && rows[0]["duration"] == "0:20";
      },
      60s))
      << studio.eval(kRows).dump();
  std::printf("rows: %s\n", studio.eval(kRows).dump().c_str());

  EXPECT_TRUE(x_->screenshot(output_dir() / "onair-rows.png"));
  // The jingle into the library, then onto pad F1 through its dialog.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.media-toolbar-actions .icon-button')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return document.querySelectorAll('.media-item').length") == 4; }, 30s));
  ASSERT_TRUE(input.click(
      {studio.control}, "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'Джинглы')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !!document.querySelector('.cart-pad')") == true; }, 30s));
  ASSERT_TRUE(input.click({studio.control}, button("Настроить F1")));
  ASSERT_TRUE(
      input.type_into({studio.control}, "document.querySelector('.cart-dialog .media-picker input')", "jingle"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelectorAll('.media-picker-row').length") == 1; }, 30s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.media-picker-row .media-picker-choose')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.cart-pad[data-pad=F1] small')?.textContent ?? null") ==
               "0:03";
      },
      30s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog .dialog-actions .primary')"));

  // Screenshots of the screen in the three themes, then at 1,150 pixels wide.
  EXPECT_EQ(each_theme(studio, input,
                       [&](const std::string& theme) {
                         wait_painted(studio.control);
                         EXPECT_TRUE(x_->screenshot(output_dir() / ("onair-" + theme + ".png")));
                       }),
            kThemes);

  // Play from the first row: 440 Hz, the 4 s overlap with 660 Hz at 16 s, then 660 Hz alone.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  auto capture = pulse_->capture("Studio_Out");
  ASSERT_TRUE(capture->wait_for_frames(kRate / 2, 10s));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  ASSERT_TRUE(capture->wait_for_frames(kRate * 23, 40s));
  // The jingle on F1 over the music.
  // The capture runs on until three seconds after the pad showed it plays: the jingle's first second and more.
  studio.eval(R"(
    const pad = document.querySelector('.cart-pad[data-pad=F1]'); window.__padPlayed = false;
    new MutationObserver(() => { if (pad.classList.contains('playing')) window.__padPlayed = true; })
      .observe(pad, { attributes: true, attributeFilter: ['class'] });
    return 1;)");
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-pad[data-pad=F1]')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return window.__padPlayed") == true; }, 30s));
  ASSERT_TRUE(capture->wait_for_frames(std::max<size_t>(capture->frames() + kRate * 3, kRate * 27), 30s));
  const auto x = capture->samples();

  std::printf("status line: %s\n",
              studio.eval("return document.querySelector('[data-testid=status-line]').textContent").dump().c_str());
  // Levels are compared with the first track's own level: the studio may apply a loudness gain per file.
  const size_t start = onset(x, 0, 440, 0.02);
  ASSERT_NE(start, static_cast<size_t>(-1)) << "no 440 Hz";
  auto at = [&](double s) { return start + static_cast<size_t>(s * kRate); };
  const size_t w = kRate / 4;
  const double ref = level(x, at(8), w, 440);
  std::printf("440/660 Hz by second:");
  for (int sec = 0; sec < 26; ++sec)
    std::printf(" %d:%.3f/%.3f", sec, level(x, at(sec), w, 440), level(x, at(sec), w, 660));
  std::printf("\n");
  ASSERT_GT(ref, 0.02);
  const size_t second = onset(x, start, 660, ref * 0.1);
  ASSERT_NE(second, static_cast<size_t>(-1)) << "no 660 Hz";
  const double at_ms = (second - start) * 1000.0 / kRate;
  std::printf("660 Hz began %.0f ms after 440 Hz (planned 16000)\n", at_ms);
  EXPECT_NEAR(at_ms, 16000, 300);
  const double a660_before = level(x, at(8), w, 660);
  const double o440 = level(x, at(17), w, 440), o660 = level(x, at(17), w, 660);
  const double b440 = level(x, at(21), w, 440), b660 = level(x, at(21), w, 660);
  std::printf("at 8 s: 440 %.3f 660 %.3f; at 17 s: 440 %.3f 660 %.3f; at 21 s: 440 %.3f 660 %.3f\n", ref, a660_before,
              o440, o660, b440, b660);
  EXPECT_LT(a660_before, ref * 0.03);
  EXPECT_GT(o440, ref * 0.05);
  EXPECT_GT(o660, ref * 0.5);
  EXPECT_LT(b440, ref * 0.03);
  EXPECT_GT(b660, ref * 0.5);

  // The jingle is heard over the music, which is lowered meanwhile.
  const size_t jingle_at = onset(x, at(21), 1500, ref * 0.2);
  ASSERT_NE(jingle_at, static_cast<size_t>(-1)) << "no jingle";
  const double j1500 = level(x, jingle_at + kRate, w, 1500), j660 = level(x, jingle_at + kRate, w, 660);
  std::printf("jingle %.1f s after play: 1500 Hz %.3f over 660 Hz %.3f\n", (jingle_at - start) * 1.0 / kRate, j1500,
              j660);
  EXPECT_GT(j1500, ref * 0.5);
  EXPECT_GT(j660, b660 * 0.1);
  EXPECT_LT(j660, b660 * 0.7);

  const json trace_before = studio.trace();
  size_t crossfades = 0;
  for (const auto& line : trace_before)
    if (line == "invoke main audio_crossfade") ++crossfades;
  EXPECT_EQ(crossfades, 1u);

  // 1,150 pixels wide while playing.
  ASSERT_TRUE(x_->resize_window(kMainTitle, 1150, 800));
  wait_until([&] { return studio.eval("return window.innerWidth") == 1150; }, 30s);
  std::printf("window width for the narrow picture: %s\n", studio.eval("return window.innerWidth").dump().c_str());
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "onair-1150.png"));

  // The window's close button: the close sequence's commands in order, then the exit with 0.
  // A close request that the window manager drops while the window is still settling from the resize is
  // asked again, as a presenter would click once more.
  auto close_seen = [&] {
    std::ifstream in(profile.root / "trace.txt");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("close-requested main", 0) == 0) return true;
    return false;
  };
  for (int attempt = 0; attempt < 3 && !close_seen(); ++attempt) {
    ASSERT_TRUE(x_->request_close(kMainTitle));
    if (!wait_until(close_seen, 10s)) std::fprintf(stderr, "close request %d never reached the shell\n", attempt + 1);
  }
  // What the screen showed when no close request reached the shell (a prompt of the window manager's own?).
  if (!close_seen()) {
    EXPECT_TRUE(x_->screenshot(output_dir() / "onair-close-not-received.png"));
  }
  const auto code = studio.child.wait_exit(60s);
  if (!code) {
    std::ifstream in(profile.root / "trace.txt");
    std::deque<std::string> tail;
    // The status polls go on meanwhile; the lines around them tell where the close stopped.
    for (std::string line; std::getline(in, line);) {
      if (line.find("_status") != std::string::npos) continue;
      tail.push_back(line);
      if (tail.size() > 40) tail.pop_front();
    }
    for (const auto& line : tail) std::printf("trace: %s\n", line.c_str());
  }
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0);
  // The close sequence's stopping commands, in the order the page invoked them after the close request.
  std::ifstream trace_in(profile.root / "trace.txt");
  std::vector<std::string> after_close;
  bool closing = false;
  for (std::string line; std::getline(trace_in, line);) {
    if (line.rfind("close-requested main", 0) == 0) closing = true;
    const std::string prefix = "invoke main ";
    if (closing && line.rfind(prefix, 0) == 0) {
      const auto cmd = line.substr(prefix.size());
      // The status polls of the studio and of the docked mixer, and the waveform the screen draws, go on
      // meanwhile.
      const bool poll = cmd.size() >= 7 && cmd.compare(cmd.size() - 7, 7, "_status") == 0;
      if (!poll && cmd != "audio_waveform") after_close.push_back(cmd);
    }
    if (closing && line == "destroyed main") after_close.push_back("destroyed");
  }
  // No caller captures and no microphone test runs, so neither the call mixer nor the test gets a stop.
  std::vector<std::string> expected;
  for (const char* cmd : {"network_probe_stop", "audio_stop_recording", "microphone_stop", "broadcast_stop", "pfl_stop",
                          "audio_stop_preview", "audio_stop"})
    expected.push_back(cmd);
  expected.push_back("destroyed");
  std::string seen;
  for (const auto& c : after_close) seen += c + " ";
  std::printf("after the close request: %s\n", seen.c_str());
  EXPECT_EQ(after_close, expected);
  std::ifstream boxes(profile.root / "message-boxes.jsonl");
  std::string box;
  std::string last;
  while (std::getline(boxes, box)) last = box;
  EXPECT_EQ(json::parse(last)["caption"], "Закрытие Velvicast Zodudu");
}

// The presenter's dialogs around the playlist, in the real program: a command inserted from the pane
// opens its dialog, where a typed pause of 0.05 s becomes 0.1 s; the track editor shortens a track;
// the row menu opens the cue editor; the header's Insert menu and a double click open the command
// dialog; a played track shows in the report, whose CSV export writes the exact bytes; the main menu
// collapses behind "Меню" at 1,400 pixels, and at 1,150 pixels the pane titles and the planned end stay.
// In the cue editor, the schedule editor with a new task, the track editor, the command dialog and the
// report every field lies inside the dialog's content box and no text of the screen holds an English unit.
// Screenshots of the dialogs in the three themes go to the test output folder.
TEST_F(OnAirScreenTest, RowDialogsReportExportAndTheNarrowLayout) {
  Profile profile;
  const auto music = profile.root / "music";
  const std::vector<std::string> tracks = write_tones(music, {440.0, 660.0});
  const auto csv_path = profile.root / "report.csv";
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json(tracks).dump() << "\n" << json::array({csv_path.string()}).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  env["VZ_MESSAGE_BOX_LOG"] = (profile.root / "message-boxes.jsonl").string();
  DesktopInput input(x_->display(), {.click_delay = 80, .key_delay = 60});
  Studio studio;
  // The whole screen's width, where the main menu is laid out in full.
  ASSERT_NO_FATAL_FAILURE(open_studio(studio, *x_, profile, env, input, {.width = 1600, .height = 1000}));
  const auto out = output_dir();
  EXPECT_EQ(studio.eval("return !!document.querySelector('.main-menu-toggle')"), false);

  const char* kRows = R"(
    return [...document.querySelectorAll('.playlist-table tbody tr')].map(r => [
      r.querySelector('.track-cell strong').textContent, r.children[6].textContent,
      r.querySelector('.transition-cell').textContent]);)";
  auto rows = [&] { return studio.eval(kRows); };
  auto dialog_title = [&]() -> std::string {
    const json t = studio.eval("const h = document.querySelector('[role=dialog] h2'); return h ? h.textContent : ''");
    return t.get<std::string>();
  };
  auto row = [](int i) {
    return "document.querySelectorAll('.playlist-table tbody tr')[" + std::to_string(i) +
           "].querySelector('.track-cell')";
  };
  auto field = [](const std::string& name) {
    return "document.querySelector('[role=dialog] [name=\"" + name + "\"]')";
  };

  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  ASSERT_TRUE(wait_until(
      [&] {
        const json r = rows();
        return r.size() == 2 && r[0][1] == "0:20" && r[1][1] == "0:20";
      },
      60s))
      << rows().dump();

  // A pause inserted after the first row through the pane's "Вставить команду": its dialog opens.
  ASSERT_TRUE(input.click({studio.control}, row(0)));
  ASSERT_TRUE(input.click({studio.control}, button("Вставить команду")));
  ASSERT_TRUE(
      input.click({studio.control},
                  "[...document.querySelectorAll('.command-popover button')].find(b => b.textContent === 'Пауза')"));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Параметры команды «ПАУЗА»"; }, 10s)) << dialog_title();
  // Seconds typed with the Russian decimal comma (or a point) and shown with the comma once the field is left.
  ASSERT_TRUE(input.retype({studio.control}, field("pause"), "0,05"));
  EXPECT_TRUE(wait_until([&] { return studio.eval("return " + field("pause") + ".value") == "0,1"; }, 5s))
      << studio.eval("return " + field("pause") + ".value").dump();
  ASSERT_TRUE(input.retype({studio.control}, field("pause"), "12.5"));
  EXPECT_TRUE(wait_until([&] { return rows()[1][2] == "0:13"; }, 5s)) << rows().dump();
  ASSERT_TRUE(input.retype({studio.control}, field("label"), "Before the news"));
  EXPECT_TRUE(wait_until([&] { return rows()[1][0] == "Before the news"; }, 5s)) << rows().dump();
  std::printf(
      "command dialog: %s\n",
      studio.eval("return document.querySelector('[data-testid=command-explanation]').textContent").dump().c_str());
  ASSERT_TRUE(input.click({studio.control}, button("Применить")));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 5s));

  // The row menu of the first track: its items, then the track editor shortens the track by 2 s.
  ASSERT_TRUE(input.right_click({studio.control}, row(0)));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.playlist-context-menu')") == true; }, 5s));
  const json menu_items = studio.eval(
      "return [...document.querySelectorAll('.playlist-context-menu button')].map(b => b.textContent + (b.disabled ? ' "
      "(off)' : ''))");
  std::printf("row menu: %s\n", menu_items.dump().c_str());
  EXPECT_TRUE(x_->screenshot(out / "onair-row-menu.png"));
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.playlist-context-menu button')].find(b => b.textContent === "
                          "'Параметры трека…')"));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Параметры трека"; }, 5s)) << dialog_title();
  std::printf(
      "track editor: %s\n",
      studio.eval("return document.querySelector('[data-testid=track-editor-summary]').textContent").dump().c_str());
  ASSERT_TRUE(input.retype({studio.control}, field("cueInMs"), "2"));
  ASSERT_TRUE(input.click({studio.control}, button("Сохранить параметры")));
  EXPECT_TRUE(wait_until([&] { return rows()[0][1] == "0:18"; }, 5s)) << rows().dump();
  EXPECT_NE(rows()[0][2].get<std::string>().find("✎"), std::string::npos) << rows().dump();

  // The cue editor from the row menu.
  ASSERT_TRUE(input.right_click({studio.control}, row(0)));
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.playlist-context-menu button')].find(b => b.textContent === "
                          "'Вход и выход на диаграмме…')"));
  EXPECT_TRUE(wait_until([&] { return dialog_title() == "Редактор входа и выхода"; }, 10s)) << dialog_title();
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(out / "onair-cue-editor.png"));
  EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the cue editor";
  ASSERT_TRUE(input.key("Escape"));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 5s)) << dialog_title();

  // The header's Insert menu: a stop after the selected row, with its dialog.
  ASSERT_TRUE(input.click({studio.control}, row(2)));
  ASSERT_TRUE(input.hover(
      {studio.control},
      "[...document.querySelectorAll('.main-menu-item > button')].find(b => b.textContent === 'Вставить')"));
  ASSERT_TRUE(input.click(
      {studio.control},
      "[...document.querySelectorAll('.main-menu-popover button')].find(b => b.textContent === 'Остановка')"));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Параметры команды «СТОП»"; }, 10s)) << dialog_title();
  ASSERT_TRUE(input.click({studio.control}, button("Применить")));
  ASSERT_TRUE(wait_until([&] { return rows().size() == 4; }, 5s)) << rows().dump();

  // The schedule editor with a new task's form, every field inside the dialog; closed without saving.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.tool-rail button[title=\"Распис.\"]')"));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Расписание эфира"; }, 10s)) << dialog_title();
  ASSERT_TRUE(input.click({studio.control}, button("Новое задание")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return !!document.querySelector('.schedule-dialog [data-task-id]')") == true; }, 10s));
  EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the schedule editor";
  ASSERT_TRUE(input.click({studio.control}, button("Закрыть")));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 10s)) << dialog_title();

  // The three themes: the track editor, a command dialog opened by a double click, and the report, each
  // with every field inside the dialog and no English unit on the screen.
  const auto pictured = [&](const std::string& name, const std::string& theme) {
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(out / ("onair-" + name + "-" + theme + ".png")));
    EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << name << " in " << theme;
  };
  EXPECT_EQ(each_theme(studio, input,
                       [&](const std::string& theme) {
                         ASSERT_TRUE(input.right_click({studio.control}, row(0)));
                         ASSERT_TRUE(input.click({studio.control},
                                                 "[...document.querySelectorAll('.playlist-context-menu button')]."
                                                 "find(b => b.textContent === 'Параметры трека…')"));
                         ASSERT_TRUE(wait_until([&] { return dialog_title() == "Параметры трека"; }, 5s));
                         pictured("track-editor", theme);
                         ASSERT_TRUE(input.click({studio.control}, button("Отмена")));
                         ASSERT_TRUE(input.double_click({studio.control}, row(1)));
                         ASSERT_TRUE(wait_until([&] { return dialog_title() == "Параметры команды «ПАУЗА»"; }, 5s))
                             << dialog_title();
                         pictured("command-dialog", theme);
                         ASSERT_TRUE(input.click({studio.control}, button("Применить")));
                         ASSERT_TRUE(input.click({studio.control},
                                                 "document.querySelector('.tool-rail button[title=\"Стат.\"]')"));
                         ASSERT_TRUE(wait_until([&] { return dialog_title() == "Отчёт эфирной студии"; }, 5s))
                             << dialog_title();
                         pictured("report", theme);
                         ASSERT_TRUE(input.click({studio.control}, button("Готово")));
                         ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 5s));
                       }),
            kThemes);

  // The first track played for a moment goes into the log: the report counts it and exports it.
  ASSERT_TRUE(input.click({studio.control}, row(0)));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return !!document.querySelector('.on-air-panel button[aria-label=\"Пауза\"]')") == true;
      },
      10s));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(input.click({studio.control}, button("Стоп")));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.tool-rail button[title=\"Стат.\"]')"));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Отчёт эфирной студии"; }, 5s)) << dialog_title();
  const json summary =
      studio.eval("return [...document.querySelectorAll('[data-testid=report-summary] dd')].map(d => d.textContent)");
  const json entries = studio.eval("return [...document.querySelectorAll('.report-list li')].map(l => l.innerText)");
  std::printf("report summary %s, entries %s\n", summary.dump().c_str(), entries.dump().c_str());
  EXPECT_EQ(summary, json({"1", "1", "0", "0:20"}));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(input.click({studio.control}, button("Экспорт CSV")));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(csv_path); }, 10s));
  std::string bytes;
  {
    std::ifstream in(csv_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::printf("CSV (%zu bytes): %s\n", bytes.size(), json(bytes).dump().c_str());
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  const auto crlf = bytes.find("\r\n");
  ASSERT_NE(crlf, std::string::npos);
  EXPECT_EQ(bytes.substr(3, crlf - 3),
            "\"Время\";\"Тип\";\"Исполнитель\";\"Название\";\"Длительность, мс\";\"Источник\";\"Файл\"");
  const std::string line = bytes.substr(crlf + 2);
  EXPECT_EQ(line.find("\r\n"), std::string::npos) << "one entry, no line end after the last line";
  EXPECT_NE(line.find("\";\"track\";\"Не определён\";\"tone-440\";\"20000\";\""), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - tracks[0].size() - 2), "\"" + tracks[0] + "\"") << line;
  // Clearing the log after its confirmation.
  ASSERT_TRUE(input.click({studio.control}, button("Очистить журнал")));
  EXPECT_TRUE(wait_until([&] { return studio.eval("return !!document.querySelector('.report-empty')") == true; }, 5s));
  // The cleared log reaches storage after the screen shows it empty.
  EXPECT_TRUE(wait_until(
      [&] { return studio.eval("return localStorage.getItem('velvicast-studio-playout-log-v1')") == "[]"; }, 15s))
      << studio.eval("return localStorage.getItem('velvicast-studio-playout-log-v1')");
  ASSERT_TRUE(input.click({studio.control}, button("Готово")));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 10s)) << "still open: " << dialog_title();

  // At 1,400 pixels the main menu is one "Меню" button that opens the same menus.
  ASSERT_TRUE(x_->resize_window(kMainTitle, 1400, 900));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return window.innerWidth") == 1400; }, 5s));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.main-menu-toggle')") == true; }, 5s));
  EXPECT_EQ(studio.eval("return getComputedStyle(document.querySelector('.main-menu')).display"), "none");
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.main-menu-toggle')"));
  ASSERT_TRUE(input.hover(
      {studio.control},
      "[...document.querySelectorAll('.main-menu-item > button')].find(b => b.textContent === 'Вставить')"));
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(out / "onair-menu-collapsed.png"));
  ASSERT_TRUE(input.click(
      {studio.control},
      "[...document.querySelectorAll('.main-menu-popover button')].find(b => b.textContent === 'Пауза 5 сек.')"));
  EXPECT_TRUE(wait_until([&] { return dialog_title() == "Параметры команды «ПАУЗА»"; }, 5s)) << dialog_title();
  EXPECT_EQ(studio.eval("return getComputedStyle(document.querySelector('.main-menu')).display"), "none")
      << "the menu closes after a choice";
  ASSERT_TRUE(input.click({studio.control}, button("Применить")));
  // At 1,150 pixels: the picture of the narrow screen with its pane titles.
  ASSERT_TRUE(x_->resize_window(kMainTitle, 1150, 800));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return window.innerWidth") == 1150; }, 5s));
  std::this_thread::sleep_for(600ms);
  const json titles = studio.eval(
      "return [...document.querySelectorAll('.pane-title > strong, .media-pane .pane-title > span')].map(e => "
      "[e.textContent, getComputedStyle(e).display, e.getBoundingClientRect().width])");
  std::printf("pane titles at 1150: %s\n", titles.dump().c_str());
  ASSERT_EQ(titles.size(), 2u);
  for (const auto& title : titles) {
    EXPECT_NE(title[1], "none") << title.dump();
    EXPECT_GT(title[2].get<double>(), 40) << title.dump();
  }
  const json footer = studio.eval(
      "return [...document.querySelectorAll('.playlist-pane .playlist-footer > div')].filter(d => "
      "getComputedStyle(d).display !== 'none').map(d => d.querySelector('span').textContent)");
  std::printf("footer at 1150: %s\n", footer.dump().c_str());
  EXPECT_EQ(footer, json({"Расчётное окончание", "Длительность"}));
  EXPECT_TRUE(x_->screenshot(out / "onair-dialogs-1150.png"));
}

// A new presenter's first steps in the real program, by pointer and keys only: the welcome's "connect my
// station" opens the LIVE settings, where ten letters typed at xdotool's own speed arrive whole and in
// order before a click moves on to the password; the rail's "Звук" opens the sound dialog; Ctrl+↓ and
// Ctrl+↑ move the selected row, Delete removes it, Ctrl+S saves the project (the header's status says
// so); and with a question of the studio open (the native dialog of "Очистить плейлист"), the planned
// crossfade still starts on time (measured on Studio_Out) and the clock keeps running.
TEST_F(OnAirScreenTest, FirstStepsKeysOfTheListAndACrossfadeWhileAQuestionIsOpen) {
  Profile profile;
  const auto music = profile.root / "music";
  const std::vector<std::string> tracks = write_tones(music, {440.0, 660.0, 880.0});
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json(tracks).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  // Real native questions on the display, answered with keys.
  env["VZ_MESSAGE_BOX_LOG"] = "";
  env["VZ_SHELL_TRACE_FILE"] = (profile.root / "trace.txt").string();
  DesktopInput input(x_->display(), {.click_delay = 80, .type_delay = 0, .key_delay = 60});
  const auto out = output_dir();
  Studio studio;
  ASSERT_NO_FATAL_FAILURE(
      open_studio(studio, *x_, profile, env, input,
                  {.name = "first-steps", .dismiss_welcome = false, .width = 1600, .height = 1000}));
  auto dialog_title = [&]() -> std::string {
    const json t = studio.eval("const h = document.querySelector('[role=dialog] h2'); return h ? h.textContent : ''");
    return t.get<std::string>();
  };

  // The welcome: "Да, подключить мою станцию" leads to the LIVE settings. The reload for the language may
  // leave the first start's session mark behind, which counts as an earlier use; the welcome is then
  // opened from the Help menu, as a presenter finds it again.
  const std::string connect = button("Да, подключить мою станцию");
  if (!wait_until([&] { return studio.eval("return !!" + connect) == true; }, 5s)) {
    ASSERT_TRUE(input.open_menu({studio.control}, "Справка"));
    ASSERT_TRUE(input.click({studio.control}, button("Начало работы…")));
  }
  ASSERT_TRUE(input.click({studio.control}, connect, {.limit = 30s}));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Настройки эфира"; }, 30s)) << dialog_title();
  // Ten letters at xdotool's own speed into the login field, then the password. The window system hands
  // the web view pointer and key events in one order, but the view passes them on to the page in two
  // queues of their own, so on a busy machine a key can overtake the click before it (or a click the
  // keys): each step waits for what the presenter would see first, the focus in the field, and the
  // letters are waited for in the field.
  const std::string login = "radiozodud";
  // How busy the page's own thread is here (reported): over 2 s, the share of the time a zero timeout
  // waits beyond 4 ms for its turn.
  std::printf("page thread busy before typing: %s of 2 s\n", studio
                                                                 .eval(R"(
    const end = performance.now() + 2000; let late = 0;
    while (performance.now() < end) {
      const t = performance.now(); await new Promise((r) => setTimeout(r, 0));
      const d = performance.now() - t; if (d > 4) late += d;
    }
    return Math.round(late / 20) + ' %';)")
                                                                 .dump()
                                                                 .c_str());
  // How late the page takes each letter: from the key event's time to its input handled.
  studio.eval(R"(
    const f = document.querySelector('[name=station-login]'); window.__keyLag = []; let down = 0;
    f.addEventListener('keydown', (e) => { down = e.timeStamp; });
    f.addEventListener('input', () => window.__keyLag.push(Math.round(performance.now() - down)));
    return 1;)");
  const char* kLogin = "return document.querySelector('[name=station-login]').value";
  EXPECT_TRUE(input.type_into({studio.control}, "document.querySelector('[name=station-login]')", login))
      << studio.eval(kLogin);
  std::printf("login field: %s; each letter's input handled after (ms): %s\n", studio.eval(kLogin).dump().c_str(),
              studio.eval("return window.__keyLag").dump().c_str());
  ASSERT_TRUE(input.type_into({studio.control}, "document.querySelector('[role=dialog] input[type=password]')", "pw"));
  const char* kFields =
      "return [document.querySelector('[name=station-login]').value, "
      "document.querySelector('[role=dialog] input[type=password]').value]";
  EXPECT_TRUE(wait_until([&] { return studio.eval(kFields) == json({login, "pw"}); }, 30s)) << studio.eval(kFields);
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(out / "first-steps-live-settings.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Отмена")));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 30s)) << dialog_title();

  // The rail's "Звук".
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.tool-rail button[title=\"Звук\"]')"));
  ASSERT_TRUE(wait_until([&] { return dialog_title() == "Звук и монитор"; }, 30s)) << dialog_title();
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(out / "first-steps-sound-dialog.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Готово")));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 30s)) << dialog_title();

  // Three tracks, then the list's keys on the selected row.
  // The rows' titles without their artist ("Не определён — tone-440").
  const char* kTitles =
      "return [...document.querySelectorAll('.playlist-table tbody tr .track-cell strong')].map(s => "
      "s.textContent.replace(/^.* — /, ''))";
  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(kTitles) == json({"tone-440", "tone-660", "tone-880"}) &&
               studio.eval(
                   "return document.querySelectorAll('.playlist-table tbody tr')[2].querySelector("
                   "'.transition-cell').textContent") == "XFade 4,0 c";
      },
      60s))
      << studio.eval(kTitles).dump();
  auto row = [](int i) {
    return "document.querySelectorAll('.playlist-table tbody tr')[" + std::to_string(i) +
           "].querySelector('.track-cell')";
  };
  // A row clicked, and selected on screen before any key is pressed on it.
  auto select = [&](int i) {
    return input.click({studio.control}, row(i)) &&
           wait_until(
               [&] {
                 return studio.eval("return document.querySelectorAll('.playlist-table tbody tr')[" +
                                    std::to_string(i) + "].classList.contains('selected')") == true;
               },
               30s);
  };
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(input.key({studio.control}, "ctrl+Down"));
  EXPECT_TRUE(wait_until(
      [&] {
        return studio.eval(kTitles) == json({"tone-660", "tone-440", "tone-880"});
      },
      30s))
      << studio.eval(kTitles).dump();
  ASSERT_TRUE(input.key({studio.control}, "ctrl+Down"));
  EXPECT_TRUE(wait_until(
      [&] {
        return studio.eval(kTitles) == json({"tone-660", "tone-880", "tone-440"});
      },
      30s))
      << studio.eval(kTitles).dump();
  ASSERT_TRUE(input.key({studio.control}, "ctrl+Up ctrl+Up"));
  EXPECT_TRUE(wait_until(
      [&] {
        return studio.eval(kTitles) == json({"tone-440", "tone-660", "tone-880"});
      },
      30s))
      << studio.eval(kTitles).dump();
  ASSERT_TRUE(select(2));
  ASSERT_TRUE(input.key({studio.control}, "Delete"));
  EXPECT_TRUE(wait_until(
      [&] {
        return studio.eval(kTitles) == json({"tone-440", "tone-660"});
      },
      30s))
      << studio.eval(kTitles).dump();

  // A row pressed and moved straight sideways is dragged (its label follows the pointer), then taken up
  // onto the first row, which is marked as where it lands: the two change places. Pictured while held in
  // each theme, then dragged once more, the order is as before.
  const std::string main_window = input.window(kMainTitle);
  ASSERT_FALSE(main_window.empty());
  auto drag_sideways_onto_first = [&](const std::string& picture) {
    const json titles = studio.eval(kTitles);
    const json expected = json::array({titles[1], titles[0]});
    const json from = studio.eval(
        "const b = document.querySelectorAll('.playlist-table tbody tr')[1].querySelector('.track-cell strong')"
        ".getBoundingClientRect(); return [Math.round(b.left + 10), Math.round(b.top + b.height / 2)]");
    const json onto = studio.eval(
        "const b = document.querySelectorAll('.playlist-table tbody tr')[0].getBoundingClientRect();"
        " return [Math.round(b.left + 120), Math.round(b.top + b.height / 4)]");
    ASSERT_TRUE(input.xdotool({"mousemove", "--window", main_window, std::to_string(from[0].get<int>()),
                               std::to_string(from[1].get<int>()), "mousedown", "1"}));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(input.xdotool({"mousemove_relative", "--", "8", "0"}));
    EXPECT_TRUE(
        wait_until([&] { return studio.eval("return !!document.querySelector('.pointer-drag-ghost')") == true; }, 30s))
        << "a sideways move of 40 px did not start the drag";
    ASSERT_TRUE(input.xdotool({"mousemove", "--window", main_window, std::to_string(onto[0].get<int>()),
                               std::to_string(onto[1].get<int>())}));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval(
                     "return document.querySelectorAll('.playlist-table tbody tr')[0]"
                     ".classList.contains('drop-before')") == true;
        },
        30s))
        << "onto " << onto.dump() << ": "
        << studio
               .eval(
                   "const g = document.querySelector('.pointer-drag-ghost'); return [g?.style.left, g?.style.top,"
                   " ...[...document.querySelectorAll('.playlist-table tbody tr')].map(r => r.className + ' ' +"
                   " Math.round(r.getBoundingClientRect().top) + '..' + Math.round(r.getBoundingClientRect().bottom))]")
               .dump();
    if (!picture.empty()) {
      wait_painted(studio.control);
      EXPECT_TRUE(x_->screenshot(out / (picture + ".png")));
    }
    ASSERT_TRUE(input.xdotool({"mouseup", "1"}));
    EXPECT_TRUE(wait_until([&] { return studio.eval(kTitles) == expected; }, 30s)) << studio.eval(kTitles).dump();
  };
  EXPECT_EQ(each_theme(studio, input,
                       [&](const std::string& theme) { drag_sideways_onto_first("first-steps-row-drag-" + theme); }),
            kThemes);
  drag_sideways_onto_first("");
  EXPECT_EQ(studio.eval(kTitles), json({"tone-440", "tone-660"}));
  // The drag was released over another row; the next click is the presenter's and selects its row.
  EXPECT_TRUE(select(1)) << "the first click after the drag was taken as the drag's";

  // Ctrl+S, and the header's status tells the project's state before and after.
  const char* kPopover = "return document.querySelector('.status-popover')?.innerText ?? ''";
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.status-popover-toggle')"));
  ASSERT_TRUE(wait_until([&] { return !studio.eval(kPopover).get<std::string>().empty(); }, 30s));
  std::printf("status before saving: %s\n", studio.eval(kPopover).dump().c_str());
  EXPECT_NE(studio.eval(kPopover).get<std::string>().find("Есть несохранённые правки"), std::string::npos);
  ASSERT_TRUE(input.key({studio.control}, "Escape"));
  ASSERT_TRUE(wait_until([&] { return studio.eval(kPopover).get<std::string>().empty(); }, 30s));
  ASSERT_TRUE(select(0));
  ASSERT_TRUE(input.key({studio.control}, "ctrl+s"));
  EXPECT_EQ(
      each_theme(
          studio, input,
          [&](const std::string& theme) {
            ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.status-popover-toggle')"));
            ASSERT_TRUE(wait_until(
                [&] { return studio.eval(kPopover).get<std::string>().find("Проект сохранён: ") != std::string::npos; },
                30s))
                << studio.eval(kPopover).dump();
            wait_painted(studio.control);
            EXPECT_TRUE(x_->screenshot(out / ("first-steps-status-" + theme + ".png")));
          }),
      kThemes);
  std::printf("status after saving: %s\n", studio.eval(kPopover).dump().c_str());

  // The transition column's button opens the transition editor on that junction.
  ASSERT_TRUE(
      input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .transition-cell button')"));
  EXPECT_TRUE(wait_until([&] { return dialog_title() == "Настройка перехода"; }, 30s)) << dialog_title();
  ASSERT_TRUE(input.key("Escape"));
  ASSERT_TRUE(wait_until([&] { return dialog_title().empty(); }, 30s)) << dialog_title();

  // Play from the first row; about 5 s in the presenter asks to clear the playlist and leaves the
  // question open across the crossfade planned at 16 s.
  ASSERT_TRUE(input.click({studio.control}, row(0)));
  auto capture = pulse_->capture("Studio_Out");
  ASSERT_TRUE(capture->wait_for_frames(kRate / 2, 10s));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  ASSERT_TRUE(capture->wait_for_frames(kRate * 5, 20s));
  ASSERT_TRUE(input.open_menu({studio.control}, "Плейлист"));
  ASSERT_TRUE(input.click({studio.control}, button("Очистить плейлист")));
  const std::string question = input.window("Velvicast Zodudu", 30s);
  ASSERT_FALSE(question.empty()) << "the question did not open";
  const std::string clock_before = studio.eval("return document.querySelector('.clock-block strong').textContent");
  ASSERT_TRUE(capture->wait_for_frames(kRate * 23, 40s));
  const std::string clock_after = studio.eval("return document.querySelector('.clock-block strong').textContent");
  const bool still_open = x_->window_viewable("Velvicast Zodudu");
  EXPECT_TRUE(x_->screenshot(out / "first-steps-question-open.png"));
  // Declined with Escape in the question's window: nothing changes.
  ASSERT_TRUE(input.activate("Velvicast Zodudu"));
  ASSERT_TRUE(input.key("Escape"));
  EXPECT_TRUE(wait_until([&] { return !x_->window_viewable("Velvicast Zodudu"); }, 30s));
  const auto x = capture->samples();
  EXPECT_TRUE(still_open) << "the question was answered before the crossfade";
  std::printf("clock while the question was open: %s -> %s\n", clock_before.c_str(), clock_after.c_str());
  EXPECT_NE(clock_before, clock_after);
  const size_t start = onset(x, 0, 440, 0.02);
  ASSERT_NE(start, static_cast<size_t>(-1)) << "no 440 Hz";
  const double ref = level(x, start + 8 * kRate, kRate / 4, 440);
  const size_t second = onset(x, start, 660, ref * 0.1);
  ASSERT_NE(second, static_cast<size_t>(-1)) << "no 660 Hz";
  const double at_ms = (second - start) * 1000.0 / kRate;
  std::printf("with the question open, 660 Hz began %.0f ms after 440 Hz (planned 16000)\n", at_ms);
  EXPECT_NEAR(at_ms, 16000, 300);
  EXPECT_EQ(studio.eval(kTitles), json({"tone-440", "tone-660"}));
  studio.child.stop();
}

// The questions of other windows and dialogs, each opened as a presenter opens it and left open across a
// planned crossfade: removing a capturing caller from the docked mixer console, the playlist generator's
// incomplete result handed to the preparation, and the update dialog's "Обновить". Each question is a
// real native dialog on the display; the page asks for the crossfade while it is open (the shell's trace
// shows the request between the question's opening and its answer), and Studio_Out carries each
// crossfade within 300 ms of its plan; the first crossfade, with no question open, is reported beside them.
// Every question is declined with Escape in its own window.
TEST_F(OnAirScreenTest, EachQuestionLeftOpenAcrossAPlannedCrossfadeLeavesItOnTime) {
  Profile profile;
  const auto music = profile.root / "music";
  std::filesystem::create_directories(music);
  // Five 30 s tracks: each crossfade is planned 26 s after the start of the track before it.
  constexpr double kTrackSeconds = 30;
  constexpr double kPlannedMs = (kTrackSeconds - 4) * 1000;
  const std::vector<double> freqs = {440, 660, 880, 990, 1210};
  std::vector<std::string> tracks;
  // Each by an artist of its own (named in the file name), as the generator's rotation rules need.
  for (double f : freqs) {
    const std::string hz = std::to_string(int(f));
    tracks.push_back((music / ("Artist " + hz + " - tone-" + hz + ".wav")).string());
    write_track(tracks.back(), f, kTrackSeconds);
  }
  // Two more tracks go to the library only. They never play, so the generator has something to offer however
  // far the show has gone when it is asked, and the result stays incomplete.
  std::vector<std::string> library_only;
  for (int hz : {1320, 1480}) {
    library_only.push_back(
        (music / ("Artist " + std::to_string(hz) + " - tone-" + std::to_string(hz) + ".wav")).string());
    write_track(library_only.back(), hz, kTrackSeconds);
  }
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json(tracks).dump() << "\n" << json(library_only).dump() << "\n";
  // A caller's input, and an update service that offers version 1.0.1.
  pulse_->add_sink({"caller_cable", "Caller cable"});
  pulse_->pactl({"load-module", "module-remap-source", "master=caller_cable.monitor", "source_name=caller_line",
                 "source_properties=\"device.description='Caller Line'\""});
  testing::HttpsStub https;
  https.set_routes(json{
      {"/",
       {{"status", 200},
        {"body",
         json{{"version", "1.0.1"}, {"url", "https://" + https.host() + "/lib/Velvicast%20Zodudu.exe"}}.dump()}}}});
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_SERVICE_WEB_HOST"] = https.host();
  env["VZ_CA_FILE"] = https.ca_file();
  // Real native questions on the display, answered with keys.
  env["VZ_MESSAGE_BOX_LOG"] = "";
  env["VZ_SHELL_TRACE_FILE"] = (profile.root / "trace.txt").string();
  DesktopInput input(x_->display(), {.click_delay = 80, .key_delay = 60});
  const auto out = output_dir();

  Studio studio;
  // No welcome: the update dialog of the start's own check is the first dialog.
  ASSERT_NO_FATAL_FAILURE(open_studio(studio, *x_, profile, env, input,
                                      {.name = "questions",
                                       .settings = "localStorage.setItem('vlvc-onboarding-v1', 'complete');",
                                       .dismiss_welcome = false,
                                       .width = 1600,
                                       .height = 1000}));
  // The start's own check finds 1.0.1 and opens the update dialog; it is put off for now.
  const char* kOffered = "return document.querySelector('.update-dialog h3')?.textContent ?? ''";
  ASSERT_TRUE(wait_until([&] { return studio.eval(kOffered) == "Доступна версия 1.0.1"; }, 60s))
      << studio.eval(kOffered);
  ASSERT_TRUE(input.click({studio.control}, button("Позже")));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('.update-dialog')") == true; }, 10s));

  // The five tracks, analysed, each with its 4 s transition.
  const char* kTitles =
      "return [...document.querySelectorAll('.playlist-table tbody tr .track-cell strong')].map(s => "
      "s.textContent.replace(/^.* — /, ''))";
  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(kTitles) == json({"tone-440", "tone-660", "tone-880", "tone-990", "tone-1210"}) &&
               studio.eval(
                   "return document.querySelectorAll('.playlist-table tbody tr')[4].querySelector("
                   "'.transition-cell').textContent") == "XFade 4,0 c";
      },
      90s))
      << studio.eval(kTitles).dump();
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.media-toolbar-actions [aria-label=\"Добавить файлы\"]')"));
  ASSERT_TRUE(wait_until(
      [&] {
        // Listed, and every file of the library analysed.
        return studio.eval(
                   "return document.querySelectorAll('.media-item[data-path$=\"tone-1320.wav\"], "
                   ".media-item[data-path$=\"tone-1480.wav\"]').length === 2 && /^(\\d+)\\/\\1 "
                   "проанализировано$/.test(document.querySelector('.scan-summary small')?.textContent ?? "
                   "'')") == true;
      },
      60s))
      << studio.eval("return document.querySelector('.media-pane')?.innerText ?? null").dump();

  // The console in the dock, with a caller capturing from "Caller Line".
  const auto in_dock = [](const std::string& label) {
    return "[...document.querySelectorAll('.mixer-dock button')].find(b => b.textContent.trim() === " +
           json(label).dump() + " || b.getAttribute('aria-label') === " + json(label).dump() + ")";
  };
  bool docked = false;
  for (int attempt = 0; attempt < 3 && !docked; ++attempt) {
    input.open_menu({studio.control}, "Вид");
    input.click({studio.control}, button("Микшер"));
    docked = wait_until(
        [&] { return studio.eval("return !!document.querySelector('.mixer-dock .mixer-console')") == true; }, 5s);
  }
  ASSERT_TRUE(docked);
  ASSERT_TRUE(input.click({studio.control}, in_dock("Добавить")));
  ASSERT_TRUE(input.click({studio.control}, in_dock("Обновить приложения и устройства")));
  const std::string line_option =
      "[...document.querySelectorAll('.mixer-source-list button')].find(b => b.textContent.trim() === 'Caller Line')";
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !!" + line_option) == true; }, 10s))
      << studio.eval("return document.querySelector('.mixer-dialog')?.textContent ?? ''").dump();
  ASSERT_TRUE(input.click({studio.control}, line_option));
  ASSERT_TRUE(input.click({studio.control}, in_dock("Захватить звук")));
  const char* kCaptureState =
      "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'mixer_status', args: {}}).then(r => "
      "JSON.parse(r).ok.channels[0].capture?.state ?? null)";
  ASSERT_TRUE(wait_until([&] { return studio.eval(kCaptureState) == "running"; }, 20s)) << studio.eval(kCaptureState);
  // Closed with its button (clicked once more when a busy machine lost the first click).
  bool closed = false;
  for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
    input.click({studio.control}, "document.querySelector('.mixer-dialog [aria-label=\"Закрыть\"]')");
    closed = wait_until([&] { return studio.eval("return !document.querySelector('.mixer-dialog')") == true; }, 10s);
  }
  ASSERT_TRUE(closed);

  const auto crossfades = [&] {
    size_t n = 0;
    for (const auto& line : studio.trace())
      if (line == "invoke main audio_crossfade") ++n;
    return n;
  };
  ASSERT_EQ(crossfades(), 0u);

  // Play from the first row.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  auto capture = pulse_->capture("Studio_Out");
  ASSERT_TRUE(capture->wait_for_frames(kRate / 2, 10s));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  size_t start = static_cast<size_t>(-1);
  ASSERT_TRUE(wait_until(
      [&] {
        start = onset(capture->samples(), 0, freqs[0], 0.02);
        return start != static_cast<size_t>(-1);
      },
      30s))
      << "no 440 Hz";

  // One question: opened by `open` before crossfade `k` is asked for, still open after the crossfade has
  // been asked for and 2.5 s of it have reached Studio_Out, then declined.
  struct Seen {
    std::string name;
    bool opened_before = false, open_after = false;
  };
  std::vector<Seen> seen;
  const auto across = [&](size_t k, const std::string& name, const std::function<bool()>& open) {
    Seen s{name};
    ASSERT_TRUE(open()) << name;
    const std::string question = input.window("Velvicast Zodudu", 20s);
    ASSERT_FALSE(question.empty()) << name << ": the question did not open";
    s.opened_before = crossfades() == k - 1;
    ASSERT_TRUE(s.opened_before) << name << ": the question opened after crossfade " << k << " had been asked for";
    std::printf("%s: question open %.1f s into the show, crossfade %zu due at %.1f s\n", name.c_str(),
                (capture->frames() - start) * 1.0 / kRate, k, k * kPlannedMs / 1000);
    EXPECT_TRUE(wait_until([&] { return crossfades() == k; }, 60s)) << name;
    ASSERT_TRUE(capture->wait_for_frames(start + static_cast<size_t>((k * kPlannedMs / 1000 + 2.5) * kRate), 40s));
    s.open_after = x_->window_viewable("Velvicast Zodudu");
    EXPECT_TRUE(x_->screenshot(out / ("question-open-" + std::to_string(k) + ".png")));
    // Activated through the window manager, or given the focus directly when a busy window manager does
    // not answer for the moment.
    ASSERT_TRUE(input.xdotool({"windowactivate", "--sync", question}, "the question") ||
                input.xdotool({"windowfocus", "--sync", question}, "the question"));
    ASSERT_TRUE(input.key("Escape"));
    EXPECT_TRUE(wait_until([&] { return !x_->window_viewable("Velvicast Zodudu"); }, 10s)) << name;
    seen.push_back(s);
  };

  // The first crossfade with no question open, the caller capturing meanwhile: the reference of this run.
  seen.push_back({"no question"});
  ASSERT_TRUE(wait_until([&] { return crossfades() == 1; }, 60s));
  seen.back().open_after = true;
  ASSERT_TRUE(capture->wait_for_frames(start + static_cast<size_t>((kPlannedMs / 1000 + 2.5) * kRate), 40s));

  // 1. The caller's strip removed from the docked console: the capture is running, so it asks first.
  const auto ask_remove_caller = [&] {
    return input.click({studio.control},
                       "document.querySelector('.mixer-dock [data-strip=\"caller:0\"] .mixer-strip-remove')");
  };
  ASSERT_NO_FATAL_FAILURE(across(2, "the remove caller question", ask_remove_caller));
  // Declined: the caller stays and captures on.
  EXPECT_EQ(studio.eval(kCaptureState), "running");
  EXPECT_EQ(studio.eval("return !!document.querySelector('.mixer-dock [data-strip=\"caller:0\"]')"), true);

  // 2. The generator: seven tracks of seven artists, each kept 30 minutes apart, cannot fill the day, so its
  // result is incomplete and handing it to the preparation asks first.
  const auto ask_generator = [&] {
    if (!input.open_menu({studio.control}, "Плейлист") ||
        !input.click({studio.control}, button("Генератор плейлиста…")))
      return false;
    if (!input.click({studio.control},
                     "[...document.querySelectorAll('.generator-dialog button')].find(b => b.textContent.trim() === "
                     "'Сгенерировать')"))
      return false;
    if (!wait_until(
            [&] {
              return studio.eval("return document.querySelector('[data-testid=generator-result]')?.textContent ?? ''")
                         .get<std::string>()
                         .find("неполный результат") != std::string::npos;
            },
            20s))
      return false;
    std::printf(
        "generator: %s\n",
        studio.eval("return document.querySelector('[data-testid=generator-result]').innerText").dump().c_str());
    return input.click({studio.control}, button("В подготовку, не в эфир"));
  };
  const auto close_generator = [&] {
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.generator-dialog [aria-label=\"Закрыть\"]')"));
    ASSERT_TRUE(
        wait_until([&] { return studio.eval("return !document.querySelector('.generator-dialog')") == true; }, 10s));
  };
  ASSERT_NO_FATAL_FAILURE(across(3, "the generator question", ask_generator));
  ASSERT_NO_FATAL_FAILURE(close_generator());

  // 3. The update dialog from the Help menu: "Обновить" asks before anything is saved or fetched.
  const auto ask_update = [&] {
    if (!input.open_menu({studio.control}, "Справка") ||
        !input.click({studio.control}, button("Проверить обновления…")))
      return false;
    if (!wait_until([&] { return studio.eval(kOffered) == "Доступна версия 1.0.1"; }, 20s)) return false;
    return input.click({studio.control}, "document.querySelector('.update-dialog .dialog-actions .primary')");
  };
  ASSERT_NO_FATAL_FAILURE(across(4, "the update question", ask_update));
  EXPECT_EQ(studio.eval("return document.querySelector('.update-dialog [role=status]')?.textContent ?? ''"), "");
  ASSERT_TRUE(input.click({studio.control}, button("Позже")));

  // Each crossfade on Studio_Out within 300 ms of its plan, the question open before and after it. The
  // crossfades as the studio played them: the blocks the sound server filled with silence while the
  // studio's output stream had run dry (a loaded machine delays its delivery, and the stream then plays on
  // where it stopped) are taken out, and how much that was is printed.
  size_t dropped = 0;
  const auto x = without_gaps(capture->samples(), 2, 64, &dropped);
  std::printf("underrun blocks taken out of Studio_Out: %.0f ms\n", dropped * 1000.0 / kRate);
  const size_t first = onset(x, 0, freqs[0], 0.02);
  ASSERT_NE(first, static_cast<size_t>(-1)) << "no 440 Hz";
  const double ref = level(x, first + 8 * kRate, kRate / 4, freqs[0]);
  ASSERT_GT(ref, 0.02);
  size_t before = first;
  for (size_t k = 1; k < freqs.size(); ++k) {
    const size_t next = onset(x, before, freqs[k], ref * 0.1);
    ASSERT_NE(next, static_cast<size_t>(-1)) << "no " << freqs[k] << " Hz";
    const double at_ms = (next - before) * 1000.0 / kRate;
    std::printf("with %s open, %.0f Hz began %.0f ms after %.0f Hz (planned %.0f)\n", seen[k - 1].name.c_str(),
                freqs[k], at_ms, freqs[k - 1], kPlannedMs);
    // The first crossfade, the show's first 26 s on a machine that is also starting the play, is reported
    // beside the others; the no-question case is held to its plan by the three-track test.
    if (k > 1) {
      EXPECT_NEAR(at_ms, kPlannedMs, 300) << seen[k - 1].name;
      EXPECT_TRUE(seen[k - 1].open_after) << seen[k - 1].name << ": answered before its crossfade";
    }
    before = next;
  }
  EXPECT_EQ(studio.eval(kTitles), json({"tone-440", "tone-660", "tone-880", "tone-990", "tone-1210"}));

  // The three questions once more, now that the crossfades are measured, pictured over the studio in each
  // theme: asked, pictured once the question is on the screen, declined with Escape.
  const auto picture_question = [&](const std::string& file, const std::function<bool()>& open) {
    ASSERT_TRUE(open()) << file;
    const std::string question = input.window("Velvicast Zodudu", 20s);
    ASSERT_FALSE(question.empty()) << file << ": the question did not open";
    EXPECT_TRUE(x_->screenshot(out / file));
    ASSERT_TRUE(input.xdotool({"windowactivate", "--sync", question}, "the question") ||
                input.xdotool({"windowfocus", "--sync", question}, "the question"));
    ASSERT_TRUE(input.key("Escape"));
    ASSERT_TRUE(wait_until([&] { return !x_->window_viewable("Velvicast Zodudu"); }, 10s)) << file;
  };
  EXPECT_EQ(
      each_theme(studio, input,
                 [&](const std::string& theme) {
                   ASSERT_NO_FATAL_FAILURE(
                       picture_question("question-remove-caller-" + theme + ".png", ask_remove_caller));
                   EXPECT_EQ(studio.eval(kCaptureState), "running");
                   ASSERT_NO_FATAL_FAILURE(picture_question("question-generator-" + theme + ".png", ask_generator));
                   ASSERT_NO_FATAL_FAILURE(close_generator());
                   ASSERT_NO_FATAL_FAILURE(picture_question("question-update-" + theme + ".png", ask_update));
                   ASSERT_TRUE(input.click({studio.control}, button("Позже")));
                   ASSERT_TRUE(wait_until(
                       [&] { return studio.eval("return !document.querySelector('.update-dialog')") == true; }, 10s));
                 }),
      kThemes);
  studio.child.stop();
}

// "Автоматически по анализу" in the transition editor on a file rewritten since its waveform was first
// drawn (20 s then, 26 s now): the library takes the analysed 0:26, the editor reads the waveforms again,
// and the duration stays 0:26 after that and after the editor is closed with Escape. (The on-air row keeps
// its own cues until the transition is saved.)
TEST_F(OnAirScreenTest, TheAnalysedDurationOfARewrittenFileStaysInTheLibrary) {
  Profile profile;
  const auto music = profile.root / "music";
  const std::vector<std::string> tracks = write_tones(music, {440.0, 660.0});
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json(tracks).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  DesktopInput input(x_->display(), {.click_delay = 80, .key_delay = 60});
  Studio studio;
  ASSERT_NO_FATAL_FAILURE(open_studio(studio, *x_, profile, env, input, {.width = 1600, .height = 1000}));
  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  const char* kRowDurations =
      "return [...document.querySelectorAll('.playlist-table tbody tr')].map(r => r.children[6].textContent)";
  const std::string kLibraryDuration =
      "return document.querySelector('.media-item[data-path$=\"tone-440.wav\"] .media-facts strong')?.textContent ?? "
      "''";
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(kRowDurations) == json({"0:20", "0:20"}) &&
               studio.eval(
                   "return document.querySelectorAll('.playlist-table tbody tr')[1].querySelector("
                   "'.transition-cell').textContent") == "XFade 4,0 c";
      },
      60s))
      << studio.eval(kRowDurations).dump();
  ASSERT_EQ(studio.eval(kLibraryDuration), "0:20");

  const auto waveform_answers = [&] {
    size_t n = 0;
    for (const auto& line : studio.trace())
      if (line == "answered main audio_waveform") ++n;
    return n;
  };
  const char* kEditorTitle = "return document.querySelector('[role=dialog] h2')?.textContent ?? ''";
  const std::string open_editor = "document.querySelector('.playlist-table tbody tr .transition-cell button')";
  // The editor once, which draws both waveforms as the files are now, then closed.
  ASSERT_TRUE(input.click({studio.control}, open_editor));
  ASSERT_TRUE(wait_until([&] { return studio.eval(kEditorTitle) == "Настройка перехода"; }, 10s));
  ASSERT_TRUE(wait_until([&] { return waveform_answers() >= 2; }, 30s));
  ASSERT_TRUE(input.key("Escape"));
  ASSERT_TRUE(wait_until([&] { return studio.eval(kEditorTitle) == ""; }, 5s));

  // The first track rewritten with 26 s, the editor opened again and the analysis asked for.
  write_track(tracks[0], 440, 26);
  ASSERT_TRUE(input.click({studio.control}, open_editor));
  ASSERT_TRUE(wait_until([&] { return studio.eval(kEditorTitle) == "Настройка перехода"; }, 10s));
  const size_t read_before = waveform_answers();
  ASSERT_TRUE(input.click({studio.control}, button("Автоматически по анализу")));
  ASSERT_TRUE(wait_until([&] { return studio.eval(kLibraryDuration) == "0:26"; }, 30s))
      << studio.eval(kLibraryDuration);
  // The waveforms read again after the analysis: the library and the row keep the analysed length.
  EXPECT_TRUE(wait_until([&] { return waveform_answers() >= read_before + 2; }, 30s));
  // Two frames of the page after the answers: what they changed has been drawn.
  studio.eval(
      "await Promise.race([new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))), "
      "new Promise((r) => setTimeout(r, 1000))]); return 1");
  EXPECT_EQ(studio.eval(kLibraryDuration), "0:26");
  // The editor after its analysis in the three themes: pictured and closed, opened again after the theme
  // button.
  EXPECT_EQ(
      each_theme(studio, input,
                 [&](const std::string& theme) {
                   if (studio.eval(kEditorTitle) != "Настройка перехода") {
                     ASSERT_TRUE(input.click({studio.control}, open_editor));
                     ASSERT_TRUE(wait_until([&] { return studio.eval(kEditorTitle) == "Настройка перехода"; }, 10s));
                   }
                   wait_painted(studio.control);
                   EXPECT_TRUE(x_->screenshot(output_dir() / ("transition-editor-analysed-" + theme + ".png")));
                   ASSERT_TRUE(input.key("Escape"));
                   ASSERT_TRUE(wait_until([&] { return studio.eval(kEditorTitle) == ""; }, 5s));
                   EXPECT_EQ(studio.eval(kLibraryDuration), "0:26");
                 }),
      kThemes);
  studio.child.stop();
}

// Files dragged from another program onto the on-air playlist, through the window system's own drag
// and drop (XDND) from a small drag source window, as from a file manager: a folder dropped on the
// second row puts its audio files there, before that row, and leaves other files out.
TEST_F(OnAirScreenTest, AFolderDraggedFromAFileManagerOntoARowIsInsertedBeforeIt) {
  Profile profile;
  const auto music = profile.root / "music";
  const auto folder = profile.root / "dropped";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> tracks = write_tones(music, {440.0, 660.0});
  write_track((folder / "tone-880.wav").string(), 880);
  write_track((folder / "tone-990.wav").string(), 990);
  std::ofstream(folder / "notes.txt") << "not audio\n";
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json(tracks).dump() << "\n";
  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_SHELL_TRACE_FILE"] = (profile.root / "trace.txt").string();
  DesktopInput input(x_->display(), {.click_delay = 80, .key_delay = 60});
  Studio studio;
  ASSERT_NO_FATAL_FAILURE(open_studio(studio, *x_, profile, env, input, {.width = 1600, .height = 1000}));
  const char* kTitles =
      "return [...document.querySelectorAll('.playlist-table tbody tr .track-cell strong')].map(s => "
      "s.textContent)";
  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  ASSERT_TRUE(wait_until([&] { return studio.eval(kTitles).size() == 2; }, 60s));

  // What the page itself is handed by the drop, for the log.
  studio.eval(
      "window.__drops = []; document.addEventListener('drop', e => window.__drops.push([...e.dataTransfer.types, "
      "e.dataTransfer.getData('text/uri-list'), e.defaultPrevented]), "
      "true); return 1");
  Child source =
      spawn({VZ_DRAG_SOURCE_PATH, folder.string()}, {{"DISPLAY", x_->display()}}, profile.root / "drag-source.log");
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable("vz-drag-source"); }, 10s));
  std::this_thread::sleep_for(500ms);
  std::string overlay;
  ASSERT_TRUE(input.drag_onto("vz-drag-source", 110, 60, {studio.control},
                              "document.querySelectorAll('.playlist-table tbody tr')[1]", [&] {
                                overlay = studio
                                              .eval(
                                                  "const o = document.querySelector('.file-drop-overlay'); "
                                                  "return o ? o.innerText : ''")
                                              .get<std::string>();
                                x_->screenshot(output_dir() / "onair-file-drag.png");
                              }));
  std::printf("while dragging: %s\n", json(overlay).dump().c_str());
  EXPECT_NE(overlay.find("Добавить в эфирный плейлист"), std::string::npos) << overlay;
  const bool inserted = wait_until([&] { return studio.eval(kTitles).size() == 4; }, 20s);
  std::printf("page drop events: %s\n", studio.eval("return window.__drops").dump().c_str());
  {
    std::ifstream in(profile.root / "drag-source.log");
    for (std::string line; std::getline(in, line);) std::printf("drag source: %s\n", line.c_str());
  }
  std::printf("rows: %s\n", studio.eval(kTitles).dump().c_str());
  EXPECT_TRUE(x_->screenshot(output_dir() / "onair-after-drop.png"));
  source.stop();
  ASSERT_TRUE(inserted);
  const json titles = studio.eval(kTitles);
  auto has = [&](size_t i, const std::string& name) {
    return titles[i].get<std::string>().find(name) != std::string::npos;
  };
  EXPECT_TRUE(has(0, "tone-440") && has(1, "tone-880") && has(2, "tone-990") && has(3, "tone-660")) << titles.dump();
  bool expanded = false;
  std::ifstream trace(profile.root / "trace.txt");
  for (std::string line; std::getline(trace, line);)
    if (line == "invoke main expand_audio_paths") expanded = true;
  EXPECT_TRUE(expanded) << "the dropped folder went through expand_audio_paths";
}

// A track with its own cover (a 160 × 160 picture stored with it in the library), added to the on-air
// playlist with the media pane's "+" and played: now playing shows the cover beside the title, drawn
// and clear of the title and the timer, in the three themes. A jingle put on pad F1 through the pad's
// dialog: the dialog's "Настроить фрагмент по волне…" opens the cue editor's pad form on it. The pad
// dialog and that form are pictured in the three themes, every field inside the dialog and no English
// unit on the Russian screen.
TEST_F(OnAirScreenTest, NowPlayingShowsTheTracksCoverAndThePadDialogOpensItsCueEditor) {
  Profile profile;
  const auto music = profile.root / "music";
  std::filesystem::create_directories(music);
  // Long enough to stay on air through the three pictures on a loaded machine.
  const auto track = (music / "cover-440.wav").string();
  write_track(track, 440, 150.0);
  const auto jingle = (music / "jingle-1500.wav").string();
  write_wav(jingle, tone(1500, 3.0, kRate, 2, 0.5f), 2, kRate);
  auto env = pulse_->client_env();
  env["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  DesktopInput input(x_->display(), {.click_delay = 80, .key_delay = 60});
  Studio studio;
  ASSERT_NO_FATAL_FAILURE(open_studio(studio, *x_, profile, env, input));

  // The library as the studio keeps it: the track with its cover, and the jingle.
  const std::string fields =
      "id: ['cover-track', 'cover-jingle'][i], path: " + json::array({track, jingle}).dump() +
      "[i], nativePath: " + json::array({track, jingle}).dump() +
      "[i], title: ['Песня с обложкой', 'Позывной'][i], artist: 'Студия', durationMs: [150000, 3000][i], "
      "codec: 'WAV', kind: ['music', 'jingle'][i], analysisState: 'ready', analysisVersion: 5, "
      "availability: 'available', ...(i === 0 ? { coverDataUrl: (() => { const c = "
      "document.createElement('canvas'); c.width = 160; c.height = 160; const g = c.getContext('2d'); "
      "g.fillStyle = '#1f6f8b'; g.fillRect(0, 0, 160, 160); g.fillStyle = '#f2c14e'; g.fillRect(40, 40, 80, 80); "
      "return c.toDataURL('image/png'); })() } : {})";
  // A page that has just started may still write its own empty catalog over the stored one: stored again
  // until the media pane lists both.
  const std::string seed = store_catalog_script(2, fields, "localStorage.setItem('vlvc-ui-language', 'ru');");
  const auto listed = [&] { return studio.eval("return document.querySelectorAll('.media-item').length") == 2; };
  bool seeded = false;
  for (int attempt = 0; attempt < 3 && !seeded; ++attempt) {
    studio.eval(seed);
    ASSERT_TRUE(wait_until([&] { return new_page(studio.control) && studio.ready(); }, 60s));
    seeded = wait_until(listed, 15s);
  }
  ASSERT_TRUE(seeded) << studio.eval("return document.querySelector('.media-pane')?.textContent ?? null").dump();

  // Into the playlist with the row's "+", selected and played.
  ASSERT_TRUE(input.click({studio.control}, button("Добавить Студия — Песня с обложкой в эфирный плейлист")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelectorAll('.playlist-table tbody tr').length") == 1; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  // The cover drawn at its own size, the title beside it and the timer after both, none over another.
  const char* kCover = R"(
    const img = document.querySelector('.now-playing.with-cover .now-playing-cover');
    const title = document.querySelector('.now-playing-text strong');
    const timer = document.querySelector('.elapsed');
    if (!img || !title || !timer) return null;
    const a = img.getBoundingClientRect(), b = title.getBoundingClientRect(), c = timer.getBoundingClientRect();
    return { drawn: img.complete && img.naturalWidth === 160, width: Math.round(a.width), title: title.textContent,
             clear: a.right <= b.left && b.right <= c.left + 1 && a.height > 0 && a.height <= 80 };)";
  ASSERT_TRUE(wait_until(
      [&] {
        const json c = studio.eval(kCover);
        return c.is_object() && c["drawn"] == true && c["title"] == "Песня с обложкой";
      },
      20s))
      << studio.eval(kCover).dump();
  EXPECT_EQ(studio.eval(kCover)["clear"], true) << studio.eval(kCover).dump();
  std::printf("now playing cover: %s\n", studio.eval(kCover).dump().c_str());
  EXPECT_EQ(each_theme(studio, input,
                       [&](const std::string& theme) {
                         EXPECT_EQ(studio.eval(kCover)["drawn"], true) << theme;
                         wait_painted(studio.control);
                         EXPECT_TRUE(x_->screenshot(output_dir() / ("now-playing-cover-" + theme + ".png")));
                       }),
            kThemes);
  ASSERT_TRUE(input.click({studio.control}, button("Стоп")));

  // The jingle onto pad F1 through its dialog.
  ASSERT_TRUE(input.click(
      {studio.control}, "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'Джинглы')"));
  ASSERT_TRUE(input.click({studio.control}, button("Настроить F1")));
  ASSERT_TRUE(
      input.type_into({studio.control}, "document.querySelector('.cart-dialog .media-picker input')", "Позывной"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelectorAll('.cart-dialog .media-picker-row').length") == 1; },
      30s));
  ASSERT_TRUE(
      input.click({studio.control}, "document.querySelector('.cart-dialog .media-picker-row .media-picker-choose')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return !!document.querySelector('.cart-dialog .cart-cue-button')") == true; }, 30s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog .dialog-actions .primary')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('.cart-dialog')") == true; }, 10s));

  // In each theme: the pad dialog, then its cue editor, each pictured; the editor closed with Escape and
  // the dialog with its button, before the header's theme button is reachable again.
  const char* kEditorTitles = "return [...document.querySelectorAll('[role=dialog] h2')].map(h => h.textContent)";
  const char* kCartEditor =
      "const d = [...document.querySelectorAll('[role=dialog]')].find(d => d.querySelector('h2')?.textContent === "
      "'Редактор джингла'); return d ? { fields: d.querySelectorAll('input').length } : null";
  EXPECT_EQ(
      each_theme(
          studio, input,
          [&](const std::string& theme) {
            ASSERT_TRUE(input.click({studio.control}, button("Настроить F1")));
            ASSERT_TRUE(wait_until(
                [&] { return studio.eval("return !!document.querySelector('.cart-dialog .cart-cue-button')") == true; },
                10s));
            wait_painted(studio.control);
            EXPECT_TRUE(x_->screenshot(output_dir() / ("pad-dialog-" + theme + ".png")));
            EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the pad dialog in " << theme;
            // Its lower half through the mouse wheel: the seconds with the Russian decimal comma.
            const char* kSeconds =
                "const b = document.querySelector('.cart-dialog .cart-dialog-body'); const f = "
                "b.querySelector('input[name=duckReleaseMs]'); const r = f.getBoundingClientRect(), o = "
                "b.getBoundingClientRect(); return { seen: r.bottom <= o.bottom && r.top >= o.top, values: "
                "['fadeInMs', 'fadeOutMs', 'duckAttackMs', 'duckReleaseMs'].map(n => "
                "b.querySelector(`input[name=${n}]`).value) }";
            ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog .dialog-note')",
                                    {.button = 5, .repeat = 12}));
            ASSERT_TRUE(wait_until([&] { return studio.eval(kSeconds)["seen"] == true; }, 10s))
                << studio.eval(kSeconds).dump();
            for (const auto& v : studio.eval(kSeconds)["values"])
              EXPECT_EQ(v.get<std::string>().find('.'), std::string::npos) << studio.eval(kSeconds).dump();
            wait_painted(studio.control);
            EXPECT_TRUE(x_->screenshot(output_dir() / ("pad-dialog-lower-" + theme + ".png")));
            ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog .cart-cue-button')"));
            ASSERT_TRUE(wait_until([&] { return studio.eval(kCartEditor).is_object(); }, 10s))
                << studio.eval(kEditorTitles).dump();
            EXPECT_GT(studio.eval(kCartEditor)["fields"].get<int>(), 0);
            // The pad dialog under it shows no scroll bar over the editor.
            EXPECT_EQ(
                studio.eval(
                    "return getComputedStyle(document.querySelector('.cart-dialog .cart-dialog-body')).overflowY"),
                "hidden");
            wait_painted(studio.control);
            EXPECT_TRUE(x_->screenshot(output_dir() / ("pad-cue-editor-" + theme + ".png")));
            EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the pad's cue editor in " << theme;
            ASSERT_TRUE(input.key("Escape"));
            ASSERT_TRUE(wait_until([&] { return studio.eval(kCartEditor).is_null(); }, 10s))
                << studio.eval(kEditorTitles).dump();
            ASSERT_TRUE(
                input.click({studio.control}, "document.querySelector('.cart-dialog .dialog-actions .primary')"));
            ASSERT_TRUE(
                wait_until([&] { return studio.eval("return !document.querySelector('[role=dialog]')") == true; }, 10s))
                << studio.eval(kEditorTitles).dump();
          }),
      kThemes);
}

}  // namespace
}  // namespace vz::test
