// The call mixer console in the real program under Xvfb with a private sound server: detached into its
// own window (title, owner), a sine-source caller chosen and put on air from that window and heard on
// Studio_Out, its fader lowering the measured level, the talk key pressed with real key events ducking the
// music, the window's geometry kept across a close, a window that never answers closed after 10 s, and
// the console with 16 strips in the three themes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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
constexpr const char* kMixerTitle = "Velvicast Zodudu 1.0.0 · Микшер";
constexpr double kCallerHz = 1000;
constexpr double kMusicHz = 330;

std::filesystem::path output_dir() {
  std::filesystem::path dir = VZ_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string run_out(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  const auto out = std::filesystem::temp_directory_path() / ("vz-mixer-out-" + std::to_string(::getpid()));
  Child c = spawn(argv, env, out);
  auto code = c.wait_exit(20s);
  if (!code) c.stop();
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(out);
  return code && *code == 0 ? text : std::string();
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
  json eval(const std::string& window, const std::string& body) { return control.eval(window, body); }
  json try_eval(const std::string& window, const std::string& body) {
    try {
      return control.eval(window, body);
    } catch (...) {
      return nullptr;
    }
  }
  json windows() { return control.call({{"op", "windows"}})["ok"]; }
  json window(const std::string& label) {
    for (const auto& w : windows())
      if (w["label"] == label) return w;
    return nullptr;
  }
  bool has_window(const std::string& label) { return !window(label).is_null(); }
  json mixer_status() {
    return eval("main",
                "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'mixer_status', args: {}}).then(r "
                "=> JSON.parse(r).ok)");
  }
};

// Real pointer and key events on the windows, found by their titles.
class Input {
 public:
  explicit Input(std::string display) : display_(std::move(display)) {}
  std::string window_id(const std::string& title) {
    std::string out = run_out({"xdotool", "search", "--name", "^" + title + "$"}, {{"DISPLAY", display_}});
    return out.substr(0, out.find('\n'));
  }
  // Clicks the centre of the first element `find` (a JS expression) answers in the window `label`; tried
  // again a few times while the element or the window is not there yet.
  bool click(Studio& s, const std::string& label, const std::string& title, const std::string& find) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (click_once(s, label, title, find)) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }
  bool click_once(Studio& s, const std::string& label, const std::string& title, const std::string& find) {
    json r = s.try_eval(label, "const el = " + find +
                                   "; if (!el) return null; el.scrollIntoView({block: 'nearest', inline: 'nearest'});"
                                   " const b = el.getBoundingClientRect();"
                                   " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];");
    if (!r.is_array()) {
      std::fprintf(stderr, "click: nothing found for %s\n", find.c_str());
      return false;
    }
    const std::string wid = window_id(title);
    if (wid.empty()) return false;
    run_out({"xdotool", "mousemove", "--window", wid, std::to_string(r[0].get<int>()), std::to_string(r[1].get<int>()),
             "click", "1"},
            {{"DISPLAY", display_}});
    return true;
  }
  void keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_out(argv, {{"DISPLAY", display_}});
  }
  std::pair<int, int> position(const std::string& title) {
    const std::string wid = window_id(title);
    const std::string out = run_out({"xdotool", "getwindowgeometry", "--shell", wid}, {{"DISPLAY", display_}});
    int x = -1, y = -1;
    std::sscanf(out.c_str() + out.find("X="), "X=%d", &x);
    std::sscanf(out.c_str() + out.find("Y="), "Y=%d", &y);
    return {x, y};
  }

 private:
  std::string display_;
};

std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + json(label).dump() +
         " || b.getAttribute('aria-label') === " + json(label).dump() + ")";
}
std::string in_strip(const std::string& strip, const std::string& what) {
  return "document.querySelector('[data-strip=\"" + strip + "\"]')?.querySelector(" + json(what).dump() + ")";
}
std::string strip_button(const std::string& strip, const std::string& label) {
  return "[...(document.querySelector('[data-strip=\"" + strip +
         "\"]')?.querySelectorAll('button') ?? [])].find(b => b.textContent.trim() === " + json(label).dump() + ")";
}

// Level in dB of one tone over the last `seconds` of the capture: the median of overlapping quarter-second
// windows, so that a short gap of a loaded machine does not decide it.
double tone_db(const MonitorCapture& cap, double hz, double seconds = 0.5) {
  const auto all = cap.samples();
  const size_t frames = all.size() / 2;
  const size_t take = static_cast<size_t>(seconds * 44100);
  const size_t window = 44100 / 4;
  if (frames < take || take < window) return -200;
  std::vector<double> levels;
  for (size_t from = frames - take; from + window <= frames; from += window / 2) {
    const auto left = channel(all, 2, 0, from, window);
    levels.push_back(10 * std::log10(std::max(1e-20, tone_power(left, 44100, hz) * 4)));
  }
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

class MixerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    pulse_ = std::make_unique<PulseServer>(std::vector<NullSinkSpec>{{"studio_out", "Studio_Out"}});
    // The caller: an endless sine paced through a virtual cable (a sine source posts blocks of a third of a
    // second, more than a caller's ring takes) and offered as the input "Caller Line".
    pulse_->add_sine_source("caller_sine", static_cast<unsigned>(kCallerHz));
    pulse_->add_sink({"caller_cable", "Caller cable"});
    pulse_->pactl({"load-module", "module-loopback", "source=caller_sine", "sink=caller_cable", "latency_msec=40",
                   "adjust_time=0", "source_dont_move=true", "sink_dont_move=true"});
    pulse_->pactl({"load-module", "module-remap-source", "master=caller_cable.monitor", "source_name=caller_line",
                   "source_properties=\"device.description='Caller Line'\""});
    pulse_->pactl({"load-module", "module-null-source", "source_name=quiet_mic"});
    pulse_->pactl({"set-default-source", "quiet_mic"});
  }
  void TearDown() override {
    pulse_.reset();
    x_.reset();
  }

  // A started studio, past its welcome, Russian, with the console shown in the dock.
  void open_studio(Studio& studio, Profile& profile, const std::string& name, const std::string& storage = "") {
    ASSERT_TRUE(studio.start(*x_, profile, name, pulse_->client_env()));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("main",
                                 "return document.readyState === 'complete' && !!window.__VLVC_SHELL__ && "
                                 "(document.getElementById('root')?.childElementCount ?? 0) > 0") == true;
        },
        60s));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    studio.eval("main",
                "localStorage.setItem('vlvc-ui-language', 'ru'); localStorage.setItem('vlvc-onboarding-v1', "
                "'complete'); " +
                    storage + " setTimeout(() => location.reload(), 50); return 1");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(wait_until(
        [&] { return studio.try_eval("main", "return !!document.querySelector('.main-menu')") == true; }, 60s));
    std::this_thread::sleep_for(500ms);
    // The console is shown from the "Вид" menu (a popover: tried again when the pointer missed it).
    Input input(x_->display());
    bool docked = false;
    for (int attempt = 0; attempt < 3 && !docked; ++attempt) {
      input.click(studio, "main", kMainTitle, button("Вид"));
      std::this_thread::sleep_for(300ms);
      input.click(studio, "main", kMainTitle, button("Микшер"));
      docked = wait_until(
          [&] {
            return studio.try_eval("main", "return !!document.querySelector('.mixer-dock .mixer-console')") == true;
          },
          5s);
    }
    ASSERT_TRUE(docked);
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(MixerWindowTest, DetachedConsoleCarriesACallerToTheAirAndTheTalkKeyDucksTheMusic) {
  Profile profile;
  Studio studio;
  Input input(x_->display());
  open_studio(studio, profile, "detach");
  auto cap = pulse_->capture("studio_out");

  // Music: a long tone through the player.
  const auto music = profile.root / "music.wav";
  std::vector<float> tone(44100 * 2 * 60);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * kMusicHz * i / 44100.0));
  write_wav(music.string(), tone, 2, 44100);

  // Opened from the main window: its title and its owner.
  ASSERT_TRUE(input.click(studio, "main", kMainTitle, button("В отдельное окно")));
  ASSERT_TRUE(wait_until([&] { return studio.has_window("mixer"); }, 10s));
  const json w = studio.window("mixer");
  EXPECT_EQ(w["title"], kMixerTitle);
  EXPECT_EQ(w["owner"], "main");
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMixerTitle); }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("mixer", "return !!document.querySelector('.mixer-console')") == true; }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !document.querySelector('.mixer-dock .mixer-console')") == true; },
      10s))
      << "the dock hides once the window is ready";

  // A device caller chosen and put on air from the detached console.
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, button("Добавить")));
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, button("Обновить приложения и устройства")));
  const std::string sine_option =
      "[...document.querySelectorAll('.mixer-source-list button')].find(b => b.textContent.trim() === 'Caller Line')";
  ASSERT_TRUE(wait_until([&] { return studio.try_eval("mixer", "return !!" + sine_option) == true; }, 10s))
      << studio.try_eval("mixer", "return document.querySelector('.mixer-dialog')?.textContent").dump();
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, sine_option));
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, button("Захватить звук")));
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["capture"]["state"] == "running"; }, 20s))
      << studio.mixer_status()["channels"][0].dump();
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, button("Закрыть")))
      << studio.try_eval("mixer", "return document.body.innerText.slice(0, 600)").dump();
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, strip_button("caller:0", "В эфир")));
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["config"]["onAir"] == true; }, 10s));
  // Studio_Out plays the studio's monitor mix: a caller is in it while the presenter listens to it.
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, strip_button("caller:0", "Слушать")));
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["config"]["localMonitor"] == true; }, 10s));
  ASSERT_TRUE(wait_until([&] { return tone_db(*cap, kCallerHz) > -30; }, 20s))
      << tone_db(*cap, kCallerHz) << " frames " << cap->frames() << " " << studio.mixer_status().dump();
  std::this_thread::sleep_for(2500ms);
  const double on_air = tone_db(*cap, kCallerHz, 2.0);
  std::printf("caller on air: %.1f dB at %.0f Hz on Studio_Out\n", on_air, kCallerHz);
  EXPECT_GT(on_air, -30);

  // Its fader, focused and moved down 10 dB with the keyboard, lowers the level measured on the capture.
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, in_strip("caller:0", ".mixer-fader-value")));
  for (int i = 0; i < 10; ++i) input.keys({"key", "Page_Down"});
  ASSERT_TRUE(wait_until(
      [&] {
        return std::abs(studio.mixer_status()["channels"][0]["config"]["settings"]["gain"].get<double>() -
                        std::pow(10.0, -0.5)) < 0.01;
      },
      10s))
      << studio.mixer_status()["channels"][0]["config"]["settings"].dump();
  std::this_thread::sleep_for(2500ms);
  const double lowered = tone_db(*cap, kCallerHz, 2.0);
  std::printf("fader at -10 dB: %.1f dB (%.1f dB lower), gain %s\n", lowered, on_air - lowered,
              studio.mixer_status()["channels"][0]["config"]["settings"]["gain"].dump().c_str());
  EXPECT_NEAR(on_air - lowered, 10.0, 1.5);

  // The talk key held down in the mixer window ducks the music to 25 % (about 12 dB) and lets it back.
  studio.eval("main", "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'audio_play', args: {path: " +
                          json(music.string()).dump() + "}}).then(r => !!JSON.parse(r).ok)");
  ASSERT_TRUE(wait_until([&] { return tone_db(*cap, kMusicHz) > -30; }, 20s));
  std::this_thread::sleep_for(1500ms);
  const double music_before = tone_db(*cap, kMusicHz, 1.5);
  ASSERT_TRUE(input.click(studio, "mixer", kMixerTitle, "document.querySelector('.mixer-window-toolbar strong')"));
  const std::string wid = input.window_id(kMixerTitle);
  input.keys({"keydown", "ctrl+shift+m"});
  std::this_thread::sleep_for(2000ms);
  const double music_ducked = tone_db(*cap, kMusicHz, 0.8);
  input.keys({"keyup", "ctrl+shift+m"});
  std::this_thread::sleep_for(2000ms);
  const double music_after = tone_db(*cap, kMusicHz, 0.8);
  std::printf("music: %.1f dB, talk key held %.1f dB, released %.1f dB\n", music_before, music_ducked, music_after);
  EXPECT_NEAR(music_before - music_ducked, 12.0, 2.0);
  EXPECT_NEAR(music_after, music_before, 1.5);

  // Moved, closed by the window manager, reopened: the same place.
  input.keys({"windowmove", wid, "180", "140"});
  std::this_thread::sleep_for(1500ms);
  const auto moved = input.position(kMixerTitle);
  ASSERT_TRUE(x_->request_close(kMixerTitle));
  ASSERT_TRUE(wait_until([&] { return !studio.has_window("mixer"); }, 10s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !!document.querySelector('.mixer-dock .mixer-console')") == true; },
      5s))
      << "the console is back in the dock";
  const json saved =
      studio.eval("main", "return JSON.parse(localStorage.getItem('velvicast-mixer-window-geometry-v1'))");
  ASSERT_TRUE(input.click(studio, "main", kMainTitle, button("В отдельное окно")));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMixerTitle); }, 20s));
  std::this_thread::sleep_for(1s);
  const auto reopened = input.position(kMixerTitle);
  std::printf("saved %s; moved to %d,%d; reopened at %d,%d\n", saved.dump().c_str(), moved.first, moved.second,
              reopened.first, reopened.second);
  EXPECT_NEAR(reopened.first, moved.first, 2);
  EXPECT_NEAR(reopened.second, moved.second, 2);
  studio.child.stop();
}

TEST_F(MixerWindowTest, AWindowThatNeverAnswersIsClosedAfterTenSecondsAndTheConsoleStays) {
  Profile profile;
  Studio studio;
  Input input(x_->display());
  open_studio(studio, profile, "silent");
  ASSERT_TRUE(input.click(studio, "main", kMainTitle, button("В отдельное окно")));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return studio.has_window("mixer"); }, 10s));
  // Its page is replaced before it can answer: the window never says ready.
  studio.control.call({{"op", "load-foreign"}, {"window", "mixer"}, {"url", "about:blank"}});
  ASSERT_TRUE(wait_until([&] { return !studio.has_window("mixer"); }, 20s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  std::printf("silent mixer window closed after %.1f s\n", seconds);
  EXPECT_GE(seconds, 10.0);
  EXPECT_LT(seconds, 12.5);
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !!document.querySelector('.mixer-dock .mixer-console')") == true; },
      5s));
  EXPECT_EQ(studio.eval("main", "return document.querySelector('.mixer-dock-alert')?.textContent"),
            "Отдельное окно не ответило. Микшер остался в студии.×");
  studio.child.stop();
}

TEST_F(MixerWindowTest, ConsoleWithSixteenStripsInEachTheme) {
  Profile profile;
  Studio studio;
  Input input(x_->display());
  open_studio(studio, profile, "strips",
              "localStorage.setItem('velvicast-mixer-preferences-v021', JSON.stringify({version: 1, callers: "
              "[...Array(16).keys()], names: {'caller:2': 'Гость из Казани'}}));"
              "localStorage.setItem('velvicast-mixer-window-geometry-v1', JSON.stringify({x: 20, y: 120, width: 1560, "
              "height: 820})); localStorage.setItem('velvicast-studio-theme', 'light');");
  ASSERT_TRUE(input.click(studio, "main", kMainTitle, button("В отдельное окно")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("mixer", "return document.querySelectorAll('.mixer-strip').length") == 20; }, 30s));
  for (const char* theme : {"light", "warm", "dark"}) {
    // The theme is the main window's: the console follows it through the snapshots.
    if (std::string(theme) != "light") {
      ASSERT_TRUE(input.click(studio, "main", kMainTitle, "document.querySelector('.theme-button')"));
    }
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("mixer", "return document.querySelector('.mixer-window-shell')?.dataset.palette") ==
                 theme;
        },
        60s))
        << theme;
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("mixer-console-") + theme + ".png"))) << theme;
  }
  studio.child.stop();
}

}  // namespace
}  // namespace vz::test
