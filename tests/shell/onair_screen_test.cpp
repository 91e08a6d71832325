// The on-air screen in the real program under Xvfb with a private sound server, driven by real pointer
// events (xdotool): three generated tracks added to the on-air playlist through its "add file" button
// play in turn with the automatic crossfade at the planned moment (measured on the Studio_Out monitor),
// a cart pad fires its jingle over the music, and the window's close button runs the close sequence,
// whose commands reach the native side in order before the process ends with 0. Screenshots of the
// screen in the three themes and at 1,150 pixels go to the test output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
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

constexpr const char* kMainTitle = "Velvicast Zodudu 1.0 Beta";
constexpr unsigned kRate = 44100;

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

// A 20 s tone at 0.4 whose last 4 s drop to 0.1: the analysis finds a 4 s fade-out and so suggests a
// 4 s overlap with the next track.
void write_track(const std::string& path, double frequency) {
  auto x = tone(frequency, 20.0, kRate, 2, 0.4f);
  const size_t quiet_from = static_cast<size_t>(16.0 * kRate) * 2;
  for (size_t i = quiet_from; i < x.size(); ++i) x[i] *= 0.25f;
  write_wav(path, x, 2, kRate);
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

class Input {
 public:
  explicit Input(std::string display) : display_(std::move(display)) {}
  bool click(Studio& s, const std::string& find) {
    json r;
    try {
      r = s.eval("const el = " + find +
                 "; if (!el) return null; el.scrollIntoView({block: 'nearest'}); const b = el.getBoundingClientRect(); "
                 "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "click: %s\n", e.what());
      return false;
    }
    if (!r.is_array()) {
      std::fprintf(stderr, "click: nothing found for %s\n", find.c_str());
      return false;
    }
    const std::string wid = window();
    if (wid.empty()) return false;
    return run({"xdotool", "mousemove", "--window", wid, std::to_string(r[0].get<int>()),
                std::to_string(r[1].get<int>()), "click", "1"},
               {{"DISPLAY", display_}});
  }
  bool type(const std::string& text) {
    return run({"xdotool", "type", "--delay", "40", text}, {{"DISPLAY", display_}});
  }
  bool resize(int width, int height) {
    const std::string wid = window();
    return !wid.empty() &&
           run({"xdotool", "windowsize", wid, std::to_string(width), std::to_string(height)}, {{"DISPLAY", display_}});
  }

 private:
  std::string window() {
    const auto out = std::filesystem::temp_directory_path() / ("vz-xdo-onair-" + std::to_string(::getpid()));
    Child c = spawn({"xdotool", "search", "--name", std::string("^") + kMainTitle + "$"}, {{"DISPLAY", display_}}, out);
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
  Input input(x_->display());

  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "onair", env));
  ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  studio.eval("localStorage.setItem('vlvc-ui-language', 'ru'); setTimeout(() => location.reload(), 50); return 1");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
  std::this_thread::sleep_for(1s);
  if (studio.eval("return !!document.querySelector('[role=dialog]')") == true) {
    ASSERT_TRUE(input.click(studio, button("Пока просто посмотреть студию")));
  }
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('[role=dialog]')") == true; }, 10s));

  // The three tracks through the playlist's own button, analysed, each with its 4 s transition.
  ASSERT_TRUE(input.click(studio, button("Добавить файл")));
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
  ASSERT_TRUE(input.click(studio, "document.querySelector('.media-toolbar-actions .icon-button')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return document.querySelectorAll('.media-item').length") == 4; }, 30s));
  ASSERT_TRUE(input.click(
      studio, "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'Джинглы')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !!document.querySelector('.cart-pad')") == true; }, 10s));
  ASSERT_TRUE(input.click(studio, button("Настроить F1")));
  ASSERT_TRUE(input.click(studio, "document.querySelector('.cart-dialog .media-picker input')"));
  ASSERT_TRUE(input.type("jingle"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelectorAll('.media-picker-row').length") == 1; }, 10s));
  ASSERT_TRUE(input.click(studio, "document.querySelector('.media-picker-row .media-picker-choose')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.cart-pad[data-pad=F1] small').textContent") == "0:03";
      },
      10s));
  ASSERT_TRUE(input.click(studio, "document.querySelector('.cart-dialog .dialog-actions .primary')"));

  // Screenshots of the screen in the three themes, then at 1,150 pixels wide.
  std::set<std::string> themes;
  for (int i = 0; i < 3; ++i) {
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(x_->screenshot(output_dir() / ("onair-" + theme + ".png")));
    themes.insert(theme);
    ASSERT_TRUE(input.click(studio, "document.querySelector('.theme-button')"));
  }
  EXPECT_EQ(themes, (std::set<std::string>{"light", "warm", "dark"}));

  // Play from the first row: 440 Hz, the 4 s overlap with 660 Hz at 16 s, then 660 Hz alone.
  ASSERT_TRUE(input.click(studio, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  auto capture = pulse_->capture("Studio_Out");
  ASSERT_TRUE(capture->wait_for_frames(kRate / 2, 10s));
  ASSERT_TRUE(input.click(studio, button("Воспроизвести выбранный трек")));
  ASSERT_TRUE(capture->wait_for_frames(kRate * 23, 40s));
  // The jingle on F1 over the music.
  ASSERT_TRUE(input.click(studio, "document.querySelector('.cart-pad[data-pad=F1]')"));
  ASSERT_TRUE(capture->wait_for_frames(kRate * 27, 20s));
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
  wait_until([&] { return studio.eval("return window.innerWidth") == 1150; }, 5s);
  std::printf("window width for the narrow picture: %s\n", studio.eval("return window.innerWidth").dump().c_str());
  std::this_thread::sleep_for(800ms);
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
    wait_until(close_seen, 10s);
  }
  const auto code = studio.child.wait_exit(60s);
  if (!code) {
    std::ifstream in(profile.root / "trace.txt");
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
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
      // The status polls of the studio and of the docked mixer go on meanwhile.
      if (cmd.size() < 7 || cmd.compare(cmd.size() - 7, 7, "_status") != 0) after_close.push_back(cmd);
    }
    if (closing && line == "destroyed main") after_close.push_back("destroyed");
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    expected.push_back("mixer_stop_caller");
    expected.push_back("mixer_stop_return");
  }
  for (const char* cmd : {"microphone_test_stop", "network_probe_stop", "audio_stop_recording", "microphone_stop",
                          "broadcast_stop", "pfl_stop", "audio_stop_preview", "audio_stop"})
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

}  // namespace
}  // namespace vz::test
