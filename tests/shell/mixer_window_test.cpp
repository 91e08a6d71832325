// The call mixer console in the real program under Xvfb with a private sound server: detached into its
// own window (title, owner), a sine-source caller chosen and put on air from that window and heard on
// Studio_Out, its source dialog's fader dragged with the pointer and committed on release, its compressor,
// limiter and gate boxes and its processing dialog's local-monitor switch clicked, its fader lowering the
// measured level, the talk key pressed with real key events ducking the music, the window's geometry kept
// across a close, a window that never answers closed after 10 s, and the console with 16 strips in the
// three themes; the keyboard shortcuts dialog edited with real keys (capture by physical key, what X11
// delivers for F13 to F24, refusals, the mixer tab, saving) and the saved keys then working, pictured in
// the three themes; and the two clocks of forwarded keys: the main window lets a held talk key go 2.5 s
// after the mixer window fell silent, and the mixer window locks and lets its keys go 4 s after the main
// window did. With two microphones (one picked with the pointer and keys in the sound dialog, opened from
// the console's "Звук" and pictured in the three themes, the other the server's default), the console's
// MIC, the on-air panel's MIC and the studio's Ctrl+M, the held talk key and the detached window's MIC
// each put the chosen one in the air recording and not the default one; the docked console at its default height shows every strip's MUTE and MIC and a
// caller's switches, uncovered, without scrolling. The detach button's tooltip goes with the button; the
// stored processing is not put back while the backup dialog is open, and the dock says so until the
// presenter retries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <fstream>
#include <functional>
#include <thread>

#include "desktop_session.h"
#include "support/pipe_source.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/wav.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;
constexpr const char* kMixerTitle = "Velvicast Zodudu 1.0.0 · Микшер";
constexpr double kCallerHz = 1000;
constexpr double kMusicHz = 330;

struct Studio : StudioProcess {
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

std::string in_strip(const std::string& strip, const std::string& what) {
  return "document.querySelector('[data-strip=\"" + strip + "\"]')?.querySelector(" + json(what).dump() + ")";
}
std::string strip_button(const std::string& strip, const std::string& label) {
  return "[...(document.querySelector('[data-strip=\"" + strip +
         "\"]')?.querySelectorAll('button') ?? [])].find(b => b.textContent.trim() === " + json(label).dump() + ")";
}

// Level in dB of one tone in `len` frames from frame `from` of the left channel.
double tone_db_at(const std::vector<float>& all, size_t from, size_t len, double hz) {
  const auto left = channel(all, 2, 0, from, len);
  return 10 * std::log10(std::max(1e-20, tone_power(left, 44100, hz) * 4));
}

// Seconds from frame `from` until the tone first stays above `db` for 200 ms (100 ms windows, 25 ms
// apart); negative when it never does.
double seconds_until_above(const MonitorCapture& cap, size_t from, double hz, double db) {
  const auto all = cap.samples();
  const size_t frames = all.size() / 2, window = 4410, hop = 1102;
  int above = 0;
  for (size_t at = from; at + window <= frames; at += hop) {
    above = tone_db_at(all, at, window, hz) > db ? above + 1 : 0;
    if (above == 8) return static_cast<double>(at - 7 * hop + window / 2 - from) / 44100.0;
  }
  return -1;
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
  void open_studio(Studio& studio, Profile& profile, const std::string& name, const std::string& storage = "",
                   const std::map<std::string, std::string>& extra_env = {}) {
    auto env = pulse_->client_env();
    env.insert(extra_env.begin(), extra_env.end());
    ASSERT_TRUE(studio.start(*x_, profile, name, env));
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
                    storage + kMarkOldPage + " setTimeout(() => location.reload(), 50); return 1");
    ASSERT_TRUE(wait_until(
        [&] {
          return new_page(studio.control) &&
                 studio.try_eval("main", "return !!document.querySelector('.main-menu')") == true;
        },
        60s));
    std::this_thread::sleep_for(500ms);
    // The console is shown from the "Вид" menu (a popover: tried again when the pointer missed it).
    DesktopInput input(x_->display());
    bool docked = false;
    for (int attempt = 0; attempt < 3 && !docked; ++attempt) {
      input.open_menu({studio.control}, "Вид");
      std::this_thread::sleep_for(300ms);
      input.click({studio.control}, button("Микшер"));
      docked = wait_until(
          [&] {
            return studio.try_eval("main", "return !!document.querySelector('.mixer-dock .mixer-console')") == true;
          },
          5s);
    }
    ASSERT_TRUE(docked);
  }

  // Screenshots <prefix>-<theme>.png in the three themes, switched with the main window's theme button and
  // read back from the page of `window` (the detached console follows the main window's theme). The theme
  // ends where it began.
  void screenshot_themes(Studio& studio, DesktopInput& input, const std::string& window, const std::string& prefix) {
    const std::string palette = window == "mixer"
                                    ? "return document.querySelector('.mixer-window-shell')?.dataset.palette ?? null"
                                    : "return document.querySelector('.studio-shell')?.dataset.palette ?? null";
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      const json theme = studio.try_eval(window, palette);
      ASSERT_TRUE(theme.is_string()) << prefix;
      wait_painted(studio.control, window);
      EXPECT_TRUE(x_->screenshot(output_dir() / (prefix + "-" + theme.get<std::string>() + ".png")));
      seen.insert(theme.get<std::string>());
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')")) << prefix;
      EXPECT_TRUE(wait_until([&] { return studio.try_eval(window, palette) != theme; }, 10s)) << prefix;
      // The click raised the main window: the detached console is brought back to the front.
      if (window == "mixer") {
        ASSERT_TRUE(input.activate(kMixerTitle)) << prefix;
        std::this_thread::sleep_for(300ms);
      }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"light", "warm", "dark"})) << prefix;
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(MixerWindowTest, DetachedConsoleCarriesACallerToTheAirAndTheTalkKeyDucksTheMusic) {
  Profile profile;
  Studio studio;
  DesktopInput input(x_->display());
  open_studio(studio, profile, "detach");
  auto cap = pulse_->capture("studio_out");

  // Music: a long tone through the player.
  const auto music = profile.root / "music.wav";
  std::vector<float> tone(44100 * 2 * 60);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * kMusicHz * i / 44100.0));
  write_wav(music.string(), tone, 2, 44100);

  // Opened from the main window: its title and its owner. The pointer rests on the button until its
  // tooltip shows; the tooltip goes with the button.
  ASSERT_TRUE(input.hover({studio.control}, button("В отдельное окно")));
  ASSERT_TRUE(wait_until([&] { return x_->tooltip_shown(); }, 10s)) << "the detach button shows no tooltip";
  ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
  // The press hid the tooltip; the hand moves a little over the button while the window opens, and the
  // tooltip shows again (unless the window came first), to stay until the button is gone with the dock.
  ASSERT_TRUE(input.xdotool({"mousemove_relative", "--", "3", "1"}));
  const bool tooltip_again =
      wait_until([&] { return x_->tooltip_shown() || x_->window_viewable(kMixerTitle); }, 10s) && x_->tooltip_shown();
  std::printf("detach button's tooltip shown again before the window: %s\n", tooltip_again ? "yes" : "no");
  // What the presenter first sees of the new window: the moment it is mapped, then its frame (the waiting
  // toolbar or the console) and the console. The window is shown only once its page has drawn, so the
  // frame is there when the window appears (reported, not asserted: the figures follow the machine).
  {
    using clock = std::chrono::steady_clock;
    const auto clicked = clock::now();
    std::optional<clock::time_point> mapped, framed, consoled;
    const auto frame_script =
        "return !!document.querySelector('.mixer-window-toolbar, .mixer-console') && "
        "!!document.querySelector('.mixer-window-shell')";
    bool frame_at_map = false;
    // The main window gives a new window 10 s to answer ready; a machine too busy to load its page by then
    // gets the window closed and the dock's alert, and the presenter asks again (here up to twice).
    const std::string no_answer =
        "return (document.querySelector('.mixer-dock-alert')?.textContent ?? '').includes('Отдельное окно не "
        "ответило')";
    int asked = 1;
    auto last_ask = clicked;
    while (clock::now() - last_ask < 45s && !consoled) {
      if (asked < 3 && clock::now() - last_ask > 10s && !studio.has_window("mixer") &&
          studio.try_eval("main", no_answer) == true) {
        std::printf("the detached window did not answer within 10 s (%lld ms after the first click); asked again\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - clicked).count()));
        ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
        ++asked;
        last_ask = clock::now();
        mapped.reset();
        framed.reset();
      }
      if (!mapped && x_->window_viewable(kMixerTitle)) {
        mapped = clock::now();
        frame_at_map = studio.try_eval("mixer", frame_script) == true;
        EXPECT_TRUE(x_->screenshot(output_dir() / "mixer-window-at-map.png"));
      }
      if (mapped && !framed && studio.try_eval("mixer", frame_script) == true) framed = clock::now();
      if (mapped && studio.try_eval("mixer", "return !!document.querySelector('.mixer-console')") == true)
        consoled = clock::now();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(mapped && framed && consoled)
        << "the detached window never showed its console (asked " << asked << " times): mapped "
        << (mapped ? "yes" : "no") << ", frame " << (framed ? "yes" : "no") << ", window listed "
        << (studio.has_window("mixer") ? "yes" : "no") << ", dock alert "
        << studio.try_eval("main", "return document.querySelector('.mixer-dock-alert')?.textContent ?? null").dump()
        << ", mixer page " << studio.try_eval("mixer", "return document.body?.innerText.slice(0, 300) ?? null").dump();
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("mixer window: click to map %lld ms, map to frame %lld ms, map to console %lld ms\n",
                static_cast<long long>(ms(*mapped - last_ask)), static_cast<long long>(ms(*framed - *mapped)),
                static_cast<long long>(ms(*consoled - *mapped)));
    // The shell shows a window whose page has not drawn within 5 s anyway (a busy machine): then it may
    // come blank, and that is said instead.
    std::string shown_by;
    for (const auto& line : studio.trace())
      if (line.is_string() && line.get<std::string>().rfind("shown-after-", 0) == 0 &&
          line.get<std::string>().ends_with(" mixer"))
        shown_by = line.get<std::string>();
    std::printf("mixer window %s; frame at map: %s\n", shown_by.c_str(), frame_at_map ? "yes" : "no");
    if (shown_by != "shown-after-bound mixer") {
      EXPECT_TRUE(frame_at_map) << "the window appeared before its page had drawn its frame (" << shown_by << ")";
    }
  }
  ASSERT_TRUE(wait_until([&] { return studio.has_window("mixer"); }, 10s));
  const json w = studio.window("mixer");
  EXPECT_EQ(w["title"], kMixerTitle);
  EXPECT_EQ(w["owner"], "") << "a window of its own, not kept above the main window";
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMixerTitle); }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("mixer", "return !!document.querySelector('.mixer-console')") == true; }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !document.querySelector('.mixer-dock .mixer-console')") == true; },
      10s))
      << "the dock hides once the window is ready";
  EXPECT_TRUE(wait_until([&] { return !x_->tooltip_shown(); }, 5s)) << "the detach button's tooltip stayed";
  EXPECT_TRUE(x_->screenshot(output_dir() / "mixer-detached-no-tooltip.png"));
  // Nothing brings it back, neither the pointer resting where the button was nor a small move from there.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(x_->tooltip_shown()) << "the detach button's tooltip came back";
  input.xdotool({"mousemove_relative", "--", "-6", "-4"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(x_->tooltip_shown()) << "the detach button's tooltip came back after the pointer moved";

  // A device caller chosen and put on air from the detached console.
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, button("Добавить")));
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, button("Обновить приложения и устройства")));
  const std::string sine_option =
      "[...document.querySelectorAll('.mixer-source-list button')].find(b => b.textContent.trim() === 'Caller Line')";
  ASSERT_TRUE(wait_until([&] { return studio.try_eval("mixer", "return !!" + sine_option) == true; }, 10s))
      << studio.try_eval("mixer", "return document.querySelector('.mixer-dialog')?.textContent").dump();
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, sine_option));
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, button("Захватить звук")));
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["capture"]["state"] == "running"; }, 20s))
      << studio.mixer_status()["channels"][0].dump();
  // The caller's own fader in its source dialog, dragged with the pointer: the mixer keeps the old gain
  // while it is held (no step of the drag is sent); let go, it takes the gain the fader shows.
  const std::string range = "document.querySelector('.mixer-caller-gain input[type=range]')";
  const auto caller_gain = [&] {
    return studio.mixer_status()["channels"][0]["config"]["settings"]["gain"].get<double>();
  };
  {
    // The pointer rests on the middle of the fader once the dialog has stopped moving (its thumb: 1 of 0..2),
    // is pressed there and moves a quarter of the fader's width to the right.
    const int quarter =
        studio.eval("mixer", "return Math.round(" + range + ".getBoundingClientRect().width / 4)").get<int>();
    ASSERT_TRUE(input.activate(kMixerTitle));
    ASSERT_TRUE(input.hover({studio.control, "mixer", kMixerTitle}, range));
    ASSERT_TRUE(input.xdotool({"mousedown", "1"}));
    for (int dx = 8; dx <= quarter; dx += 8) {
      input.xdotool({"mousemove_relative", "--", "8", "0"});
      std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(
        wait_until([&] { return studio.try_eval("mixer", "return Number(" + range + ".value) > 1.2") == true; }, 10s))
        << studio.try_eval("mixer", "return " + range + ".value").dump()
        << (x_->screenshot(output_dir() / "mixer-caller-fader-not-moved.png") ? " (pictured)" : "");
    // Read for half a second while held: a step sent meanwhile would show in the mixer's snapshot. The
    // pointer has stopped, so the value the fader shows at the end is the one it is let go at.
    for (int i = 0; i < 5; ++i) {
      EXPECT_DOUBLE_EQ(caller_gain(), 1.0) << "sent while the fader was held";
      std::this_thread::sleep_for(100ms);
    }
    const double held = studio.eval("mixer", "return Number(" + range + ".value)").get<double>();
    ASSERT_TRUE(input.xdotool({"mouseup", "1"}));
    // Let go, the mixer takes that gain, and the fader keeps showing it (read as the mixer's answer came,
    // and again after it).
    std::vector<double> shown;
    ASSERT_TRUE(wait_until(
        [&] {
          shown.push_back(studio.eval("mixer", "return Number(" + range + ".value)").get<double>());
          return std::abs(caller_gain() - held) < 1e-9;
        },
        10s))
        << caller_gain() << " held at " << held;
    shown.push_back(studio.eval("mixer", "return Number(" + range + ".value)").get<double>());
    for (const double v : shown) EXPECT_DOUBLE_EQ(v, held) << "the fader left the value it was let go at";
    std::printf("caller fader dragged to %.2f\n", held);
  }
  // Its compressor, limiter and gate boxes, each clicked on and off: the caller's processing follows.
  const auto updates_sent = [&] {
    size_t n = 0;
    for (const auto& line : studio.trace())
      if (line == "invoke mixer mixer_update_caller") ++n;
    return n;
  };
  for (const auto& [label, key] : {std::pair{"Компрессор", "compressor"}, std::pair{"Лимитер", "limiter"},
                                   std::pair{"Подавление тихого шума", "gate"}}) {
    const std::string box =
        "[...document.querySelectorAll('.mixer-dialog label')].find(l => l.textContent.trim() === " +
        json(label).dump() + ")?.querySelector('input')";
    for (const bool on : {true, false}) {
      const size_t sent_before = updates_sent();
      ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, box)) << label;
      ASSERT_TRUE(
          wait_until([&] { return studio.mixer_status()["channels"][0]["config"]["settings"][key] == on; }, 10s))
          << label << " " << on << ": " << updates_sent() - sent_before << " caller updates sent since the click; "
          << studio
                 .try_eval("mixer", "const b = " + box +
                                        "; return {checked: b?.checked, inert: !!b?.closest('[inert]'), notice: "
                                        "document.querySelector('.mixer-window-notice')?.textContent ?? null, "
                                        "error: document.querySelector('.mixer-console-error')?.textContent ?? null, "
                                        "rect: b ? JSON.stringify(b.getBoundingClientRect()) : null}")
                 .dump()
          << "; mixer " << studio.mixer_status()["channels"][0]["config"]["settings"].dump()
          << (x_->screenshot(output_dir() / "mixer-source-box-not-taken.png") ? " (pictured)" : "");
    }
  }
  screenshot_themes(studio, input, "mixer", "mixer-source-dialog");
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, button("Закрыть")))
      << studio.try_eval("mixer", "return document.body.innerText.slice(0, 600)").dump();
  // The strip's fader back at 0 dB with a double click, as the steps below start from there.
  ASSERT_TRUE(input.double_click({studio.control, "mixer", kMixerTitle}, in_strip("caller:0", ".mixer-fader-value")));
  ASSERT_TRUE(wait_until([&] { return caller_gain() == 1.0; }, 10s)) << caller_gain();
  // The processing dialog's local-monitor switch, on and off.
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, strip_button("caller:0", "EQ")));
  for (const auto& [label, on] :
       {std::pair{"Слушать обработанный звук", true}, std::pair{"Выключить прослушивание", false}}) {
    ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, button(label))) << label;
    ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["config"]["localMonitor"] == on; }, 10s))
        << label;
  }
  ASSERT_TRUE(
      input.click({studio.control, "mixer", kMixerTitle}, "document.querySelector('.mixer-processing header button')"));
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, strip_button("caller:0", "В эфир")));
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["config"]["onAir"] == true; }, 10s));
  // Studio_Out plays the studio's monitor mix: a caller is in it while the presenter listens to it.
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, strip_button("caller:0", "Слушать")));
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["channels"][0]["config"]["localMonitor"] == true; }, 10s));
  ASSERT_TRUE(wait_until([&] { return tone_db(*cap, kCallerHz) > -30; }, 20s))
      << tone_db(*cap, kCallerHz) << " frames " << cap->frames() << " " << studio.mixer_status().dump();
  std::this_thread::sleep_for(2500ms);
  const double on_air = tone_db(*cap, kCallerHz, 2.0);
  std::printf("caller on air: %.1f dB at %.0f Hz on Studio_Out\n", on_air, kCallerHz);
  EXPECT_GT(on_air, -30);

  // Its fader, focused and moved down 10 dB with the keyboard, lowers the level measured on the capture.
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, in_strip("caller:0", ".mixer-fader-value")));
  for (int i = 0; i < 10; ++i) input.xdotool({"key", "Page_Down"});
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
  ASSERT_TRUE(
      input.click({studio.control, "mixer", kMixerTitle}, "document.querySelector('.mixer-console-header strong')"));
  const std::string wid = input.window(kMixerTitle);
  // Read on the capture's own timeline, which may trail the key by a second or more on a loaded machine
  // and carry underrun blocks: from the first reading that has moved past half-way, until two readings in
  // a row agree (attack 350 ms, release 650 ms). A block of silence is left out, so it can neither pass
  // for the duck nor lower a reading.
  const auto settled_music = [&](const std::function<bool(double)>& moved) {
    return settled_level(*cap, kMusicHz, [&](double a) { return moved(20 * std::log10(std::max(a, 1e-10))); });
  };
  const auto db_of = [](const SettledLevel& l) { return 20 * std::log10(std::max(l.level, 1e-10)); };
  input.xdotool({"keydown", "ctrl+shift+m"});
  const auto held = settled_music([&](double db) { return db < music_before - 6; });
  input.xdotool({"keyup", "ctrl+shift+m"});
  const auto released = settled_music([&](double db) { return db > music_before - 3; });
  const double music_ducked = db_of(held), music_after = db_of(released);
  std::printf("music: %.1f dB, talk key held %.1f dB, released %.1f dB\n", music_before, music_ducked, music_after);
  EXPECT_NEAR(music_before - music_ducked, 12.0, 2.0) << "read (amplitudes, half a second each) " << held.seen;
  EXPECT_NEAR(music_after, music_before, 1.5) << "read (amplitudes, half a second each) " << released.seen;

  // Moved, closed by the window manager, reopened: the same place.
  input.xdotool({"windowmove", wid, "180", "140"});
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
  ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMixerTitle); }, 20s));
  std::this_thread::sleep_for(1s);
  const auto reopened = input.position(kMixerTitle);
  std::printf("saved %s; moved to %d,%d; reopened at %d,%d\n", saved.dump().c_str(), moved.first, moved.second,
              reopened.first, reopened.second);
  EXPECT_NEAR(reopened.first, moved.first, 2);
  EXPECT_NEAR(reopened.second, moved.second, 2);
  studio.child.stop();
}

// The stored processing is put back while the backup dialog is open: the restore (held by the test setting
// until the dialog is up) sends nothing to the native mixer and says why in the dock's alert line; the
// retry, once the dialog is closed, puts the stored host gain back and frees the console.
TEST_F(MixerWindowTest, ProcessingRestoreIsHeldWhileTheBackupDialogIsOpen) {
  Profile profile;
  Studio studio;
  DesktopInput input(x_->display());
  const std::string stored = R"({"version":1,"host":{"gain":1.5,"compressor":true}})";
  open_studio(studio, profile, "backup-hold",
              "localStorage.setItem('velvicast-mixer-processing-v021', " + json(stored).dump() + ");",
              {{"VZ_TEST_MIXER_RESTORE_PAUSE_MS", "15000"}});
  ASSERT_TRUE(input.open_menu({studio.control}, "Файл"));
  ASSERT_TRUE(input.click({studio.control}, button("Резервная копия базы и настроек…")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !!document.querySelector('.studio-backup-dialog')") == true; },
      10s));
  const std::string alert = "return document.querySelector('.mixer-dock-alert')?.textContent ?? ''";
  const std::string paused = "Восстановление обработки приостановлено на время работы с резервной копией.";
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", alert).get<std::string>().find(paused) != std::string::npos; }, 40s))
      << studio.try_eval("main", alert).dump();
  EXPECT_EQ(studio.mixer_status()["host"]["gain"], 1.0) << "nothing was sent while the dialog was open";
  EXPECT_EQ(studio.eval("main", "return localStorage.getItem('velvicast-mixer-processing-v021')"), stored);
  EXPECT_EQ(studio.eval("main", "return !!document.querySelector('.mixer-dock .mixer-console[inert]')"), true);

  // Closed: the alert stays, with its retry, until the presenter asks.
  const std::string close = "document.querySelector('.studio-backup-dialog .dialog-actions button')";
  ASSERT_TRUE(input.click({studio.control}, close, {.still = 10}));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !document.querySelector('.studio-backup-dialog')") == true; }, 10s));
  EXPECT_NE(studio.eval("main", alert).get<std::string>().find(paused), std::string::npos);
  screenshot_themes(studio, input, "main", "mixer-restore-held");
  ASSERT_TRUE(input.click({studio.control}, button("Повторить загрузку настроек")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main",
                               "return !document.querySelector('.mixer-dock .mixer-console[inert]') && "
                               "!document.querySelector('.mixer-dock-alert')") == true;
      },
      60s))
      << studio.try_eval("main", alert).dump();
  const json host = studio.mixer_status()["host"];
  EXPECT_DOUBLE_EQ(host["gain"].get<double>(), 1.5);
  EXPECT_EQ(host["compressor"], true);
  studio.child.stop();
}

TEST_F(MixerWindowTest, AWindowThatNeverAnswersIsClosedAfterTenSecondsAndTheConsoleStays) {
  Profile profile;
  Studio studio;
  DesktopInput input(x_->display());
  open_studio(studio, profile, "silent");
  ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return studio.has_window("mixer"); }, 10s));
  // Its page is replaced before it can answer: the window never says ready.
  studio.control.call({{"op", "load-foreign"}, {"window", "mixer"}, {"url", "about:blank"}});
  ASSERT_TRUE(wait_until([&] { return !studio.has_window("mixer"); }, 20s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  std::printf("silent mixer window closed after %.1f s\n", seconds);
  // The deadline runs from the page's click, which comes a moment before the click call returns.
  EXPECT_GE(seconds, 9.8);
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
  DesktopInput input(x_->display());
  open_studio(studio, profile, "strips",
              "localStorage.setItem('velvicast-mixer-preferences-v021', JSON.stringify({version: 1, callers: "
              "[...Array(16).keys()], names: {'caller:2': 'Гость из Казани'}}));"
              "localStorage.setItem('velvicast-mixer-window-geometry-v1', JSON.stringify({x: 20, y: 120, width: 1560, "
              "height: 820})); localStorage.setItem('velvicast-studio-theme', 'light');");
  // The dock raised with its separator's Up key as far as it goes: its row stays within the window's
  // height less 270 px, so the on-air row, the content row's 130 px and the whole dock are on screen.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.mixer-dock-separator')"));
  const std::string dock_box = R"(
    const r = (q) => document.querySelector(q).getBoundingClientRect();
    const dock = r('.mixer-dock'), console = r('.mixer-dock .mixer-console');
    return {inner: innerHeight, dock: Math.round(dock.height), dockBottom: Math.round(dock.bottom),
            consoleBottom: Math.round(console.bottom), content: Math.round(r('.content-grid').height),
            panel: Math.round(r('.on-air-panel').height)})";
  // Each Up raises it by 20 px up to the window's height less 250 px; its own height is then that.
  const int inner_height = studio.eval("main", "return innerHeight").get<int>();
  std::string ups;
  for (int k = 0; k < (inner_height - 460) / 20 + 2; ++k) ups += "Up ";
  ASSERT_TRUE(input.key(ups));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main", "return document.querySelector('.mixer-dock').style.height") ==
               std::to_string(inner_height - 250) + "px";
      },
      30s))
      << studio.try_eval("main", "return document.querySelector('.mixer-dock').style.height").dump() << " for "
      << inner_height << " px: " << studio.eval("main", dock_box).dump();
  wait_painted(studio.control);
  const json tallest = studio.eval("main", dock_box);
  std::printf("tallest dock: %s\n", tallest.dump().c_str());
  const int inner = tallest["inner"].get<int>();
  EXPECT_GT(inner, 760) << "the window is in the low layout";
  EXPECT_EQ(tallest["dock"].get<int>(), inner - 270) << tallest.dump();
  EXPECT_LE(tallest["dockBottom"].get<int>(), inner) << tallest.dump();
  EXPECT_LE(tallest["consoleBottom"].get<int>(), tallest["dockBottom"].get<int>()) << tallest.dump();
  EXPECT_GE(tallest["content"].get<int>(), 130) << tallest.dump();
  EXPECT_EQ(tallest["panel"].get<int>(), 86) << tallest.dump();
  screenshot_themes(studio, input, "main", "mixer-dock-tallest");
  ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("mixer", "return document.querySelectorAll('.mixer-strip').length") == 20; }, 30s));
  for (const char* theme : {"light", "warm", "dark"}) {
    // The theme is the main window's: the console follows it through the snapshots.
    if (std::string(theme) != "light") {
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
    }
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("mixer", "return document.querySelector('.mixer-window-shell')?.dataset.palette") ==
                 theme;
        },
        60s))
        << theme;
    wait_painted(studio.control, "mixer");
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("mixer-console-") + theme + ".png"))) << theme;
    // A caller's processing dialog, with the switch for listening to its processed sound. The main window
    // was clicked last: the mixer window, a window of its own, is brought forward first.
    ASSERT_TRUE(input.activate(kMixerTitle));
    ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, in_strip("caller:2", ".mixer-eq-button")));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("mixer",
                                 "return [...document.querySelectorAll('.mixer-processing button')].some(b => "
                                 "b.textContent.trim() === 'Слушать обработанный звук')") == true;
        },
        10s))
        << theme;
    wait_painted(studio.control, "mixer");
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("mixer-processing-") + theme + ".png"))) << theme;
    ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle},
                            "document.querySelector('.mixer-processing [aria-label=\"Закрыть\"]')"));
  }
  studio.child.stop();
}

// The label of a studio row's key button in the shortcuts dialog.
std::string shortcut_key(const std::string& id) {
  return "document.querySelector('[data-shortcut=\"" + id + "\"] .studio-shortcut-entry')";
}
json shown_text(Studio& s, const std::string& find) {
  return s.try_eval("main", "return " + find + "?.textContent ?? null");
}

TEST_F(MixerWindowTest, ShortcutsDialogEditedWithRealKeysAndTheSavedKeysThenWork) {
  Profile profile;
  Studio studio;
  DesktopInput input(x_->display());
  open_studio(studio, profile, "shortcuts", "localStorage.setItem('velvicast-studio-theme', 'light');");
  const auto docked = [&] {
    return studio.try_eval("main", "return !!document.querySelector('.mixer-dock .mixer-console')") == true;
  };
  const std::string neutral = "document.querySelector('.studio-clock')";

  // What the web view reports for the far function keys: the physical keys F14, F20 and F23 (keycodes
  // 192, 198, 201, whose keysyms in the standard keymap are XF86Launch5, XF86AudioMicMute and
  // XF86TouchpadOff), and the keysyms F13 and F21 that xdotool puts on a spare keycode.
  ASSERT_TRUE(input.click({studio.control}, neutral));
  studio.eval("main",
              "window.__probe = []; window.addEventListener('keydown', e => window.__probe.push(e.code + ' ' + "
              "e.key), true); return 1");
  // Each key is waited for in the page before the next: xdotool binds F13 and F21 to its spare keycode only
  // for the moment of the press, so what the page reports for those two depends on when the window system
  // read the keymap again (reported, not checked).
  size_t pressed = 0;
  for (const char* k : {"XF86Launch5", "XF86AudioMicMute", "XF86TouchpadOff", "F13", "F21"}) {
    ASSERT_TRUE(input.xdotool({"key", k}));
    ++pressed;
    EXPECT_TRUE(wait_until([&] { return studio.try_eval("main", "return window.__probe.length") == pressed; }, 30s))
        << k << " never reached the page: " << studio.try_eval("main", "return window.__probe").dump();
  }
  const json probe = studio.eval("main", "return window.__probe");
  std::printf("code and key in the page: %s\n", probe.dump().c_str());
  ASSERT_GE(probe.size(), 3u);
  EXPECT_EQ(probe[0], "F14 Unidentified");
  EXPECT_EQ(probe[1], "F20 Unidentified");
  EXPECT_EQ(probe[2], "F23 Unidentified");

  // The studio's own key for the mixer dock, pressed for real: it hides and shows the dock.
  ASSERT_TRUE(input.click({studio.control}, neutral));
  input.xdotool({"key", "ctrl+shift+x"});
  ASSERT_TRUE(wait_until([&] { return !docked(); }, 30s)) << "Ctrl+Shift+X hides the dock";
  input.xdotool({"key", "ctrl+shift+x"});
  ASSERT_TRUE(wait_until(docked, 30s)) << "and shows it again";

  // The dialog from the View menu.
  const auto open_dialog = [&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      input.open_menu({studio.control}, "Вид");
      std::this_thread::sleep_for(300ms);
      input.click({studio.control}, button("Горячие клавиши…"));
      if (wait_until(
              [&] {
                return studio.try_eval("main", "return !!document.querySelector('.studio-shortcuts-dialog')") == true;
              },
              20s))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(open_dialog());
  const std::string mixer_key = shortcut_key("mixer-panel");
  // A key button clicked, and shown waiting for keys before any key is pressed: the web view hands the page
  // clicks and keys in queues of their own, so a key sent at once can come before the click.
  const auto listen = [&](const std::string& entry) {
    return input.click({studio.control}, entry) &&
           wait_until(
               [&] { return studio.try_eval("main", "return " + entry + "?.getAttribute('aria-pressed')") == "true"; },
               30s);
  };
  // The search finds rows by title, group or key label.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.shortcuts-search')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main", "return document.activeElement?.classList.contains('shortcuts-search')") == true;
      },
      30s));
  input.xdotool({"type", "--delay", "80", "f2"});
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main",
                               "return [...document.querySelectorAll('.shortcut-row')].map(r => "
                               "r.dataset.shortcut).join()") == "cart-2,cart-20,cart-21,cart-22,cart-23,cart-24";
      },
      30s))
      << studio.try_eval("main", "return document.querySelector('.shortcuts-search').value").dump();
  input.xdotool({"key", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return document.querySelectorAll('.shortcut-row').length") == 37; }, 30s));
  EXPECT_EQ(shown_text(studio, mixer_key), "Ctrl+Shift+X");

  // Escape while a row waits cancels the wait, not the dialog.
  ASSERT_TRUE(listen(mixer_key));
  ASSERT_TRUE(wait_until([&] { return shown_text(studio, mixer_key) == "Нажмите клавиши…"; }, 30s));
  input.xdotool({"key", "Escape"});
  ASSERT_TRUE(wait_until([&] { return shown_text(studio, mixer_key) == "Ctrl+Shift+X"; }, 30s));
  EXPECT_EQ(studio.eval("main", "return !!document.querySelector('.studio-shortcuts-dialog')"), true);

  // A combination another row has is refused with that row's title; Enter belongs to the controls.
  ASSERT_TRUE(listen(mixer_key));
  input.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(wait_until(
      [&] {
        return shown_text(studio, "document.querySelector('.studio-shortcuts-dialog [role=alert]')") ==
               "Эта комбинация уже назначена: Сохранить проект.";
      },
      30s));
  ASSERT_TRUE(listen(mixer_key));
  input.xdotool({"key", "Return"});
  ASSERT_TRUE(wait_until(
      [&] {
        return shown_text(studio, "document.querySelector('.studio-shortcuts-dialog [role=alert]')")
                   .dump()
                   .find("Enter, Tab и Esc") != std::string::npos;
      },
      30s));
  EXPECT_EQ(shown_text(studio, mixer_key), "Ctrl+Shift+X");

  // The physical F14 key (its keysym is XF86Launch5) is taken by its code.
  ASSERT_TRUE(listen(mixer_key));
  input.xdotool({"key", "XF86Launch5"});
  ASSERT_TRUE(wait_until([&] { return shown_text(studio, mixer_key) == "F14"; }, 30s))
      << shown_text(studio, mixer_key).dump() << " "
      << shown_text(studio, "document.querySelector('.studio-shortcuts-dialog [role=alert]')").dump();
  std::printf("F14 captured as %s\n", shown_text(studio, mixer_key).dump().c_str());

  // The mixer tab: a new duck key takes the first free key, F13 (F14 is the studio's now).
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('[role=tab]')].find(b => b.textContent === 'Микшер')"));
  ASSERT_TRUE(input.click({studio.control}, button("Добавить · 2/8")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main",
                               "return [...document.querySelectorAll('.mixer-binding-row .studio-shortcut-entry')]"
                               ".map(b => b.textContent).join()") == "Ctrl+Shift+M,Ctrl+Shift+D,F13";
      },
      30s));
  // A mixer key captured on a studio key is refused.
  ASSERT_TRUE(listen("document.querySelectorAll('.mixer-binding-row .studio-shortcut-entry')[2]"));
  input.xdotool({"key", "ctrl+m"});
  ASSERT_TRUE(wait_until(
      [&] {
        return shown_text(studio, "document.querySelector('.mixer-bindings-editor [role=alert]')") ==
               "Эта комбинация уже используется студией. Измените её во вкладке «Студия» или выберите другую.";
      },
      30s));
  input.xdotool({"mousemove", "5", "600"});
  wait_painted(studio.control);
  EXPECT_TRUE(x_->screenshot(output_dir() / "shortcuts-dialog-mixer-light.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Сохранить всё")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !document.querySelector('.studio-shortcuts-dialog')") == true; },
      30s));

  // Saved: the studio's row and the mixer's third key, in their stored records.
  const json stored = studio.eval(
      "main",
      "const s = JSON.parse(localStorage.getItem('vlvc-studio-shortcuts-v022'));"
      " const m = JSON.parse(localStorage.getItem('velvicast-mixer-preferences-v021'));"
      " return {version: s.version, panel: s.bindings.find(b => b.id === 'mixer-panel'), mixer: m.bindings.map(b => "
      "b.code)}");
  std::printf("stored: %s\n", stored.dump().c_str());
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["panel"]["code"], "F14");
  EXPECT_EQ(stored["panel"]["enabled"], true);
  EXPECT_EQ(stored["mixer"], json::array({"KeyM", "KeyD", "F13"}));

  // The saved key works at once: F14 hides the dock, Ctrl+Shift+X no longer does, F14 shows it again.
  ASSERT_TRUE(input.click({studio.control}, neutral));
  input.xdotool({"key", "XF86Launch5"});
  ASSERT_TRUE(wait_until([&] { return !docked(); }, 30s)) << "F14 hides the dock";
  // Ctrl+Shift+X, once the page has had it and drawn what followed, changes nothing.
  const json keys_before = studio.eval("main", "return window.__probe.length");
  input.xdotool({"key", "ctrl+shift+x"});
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main", "return window.__probe.slice(" + keys_before.dump() +
                                           ").some(k => k.startsWith('KeyX '))") == true;
      },
      30s))
      << "Ctrl+Shift+X never reached the page";
  studio.eval("main", "await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))); return 1");
  EXPECT_FALSE(docked()) << "Ctrl+Shift+X is free now";
  input.xdotool({"key", "XF86Launch5"});
  ASSERT_TRUE(wait_until(docked, 30s)) << "F14 shows it again";

  // The dialog in the three themes (the theme button cycles light, warm, dark).
  for (const char* theme : {"light", "warm", "dark"}) {
    if (std::string(theme) != "light") {
      ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
    }
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("main", "return document.querySelector('.studio-shell')?.dataset.palette") == theme;
        },
        10s))
        << theme;
    ASSERT_TRUE(open_dialog()) << theme;
    input.xdotool({"mousemove", "5", "600"});  // the View menu opens on hover: the pointer leaves it
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / (std::string("shortcuts-dialog-") + theme + ".png"))) << theme;
    ASSERT_TRUE(input.click({studio.control}, button("Отмена")));
    ASSERT_TRUE(wait_until(
        [&] { return studio.try_eval("main", "return !document.querySelector('.studio-shortcuts-dialog')") == true; },
        30s));
  }
  studio.child.stop();
}

// Blocks a page's script thread for `ms` from `kFreezeDelay` on (its events wait meanwhile): a frozen
// window, as a long stall or a hung page would leave it. The delay lets the answer of the call out first;
// the page keeps the moment the freeze began (its Date.now()) in window.__frozenAt.
constexpr auto kFreezeDelay = 300ms;
void freeze(Studio& s, const std::string& window, int ms) {
  s.eval(window, "setTimeout(() => { window.__frozenAt = Date.now(); const end = window.__frozenAt + " +
                     std::to_string(ms) + "; while (Date.now() < end) {} }, " + std::to_string(kFreezeDelay.count()) +
                     "); return 1");
}

// From now on a page keeps the arrival times (its Date.now()) of one of the events between the windows:
// the signs of life each window's clock counts from.
void record_arrivals(Studio& s, const std::string& window, const std::string& event) {
  s.eval(window, "const e = " + json(event).dump() +
                     "; const sink = window.__vlvcShellEvent; window.__arrivals = window.__arrivals ?? {}; "
                     "window.__arrivals[e] = []; window.__vlvcShellEvent = (name, payload, source) => { if (name "
                     "=== e) window.__arrivals[e].push(Date.now()); return sink(name, payload, source); }; return 1");
}
// The last arrival of that event before `before` (ms of the wall clock).
double last_arrival(Studio& s, const std::string& window, const std::string& event, double before) {
  const json all = s.eval(window, "return window.__arrivals[" + json(event).dump() + "]");
  double last = -1;
  for (const auto& a : all)
    if (a.get<double>() < before) last = std::max(last, a.get<double>());
  return last;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The frames of a capture against the wall clock the pages' Date.now() reads: each reading is the frames
// captured less the frames of the time since the epoch, and the largest reading is the one the capture's
// own delay held back least.
struct AirClock {
  const MonitorCapture& cap;
  double offset = -std::numeric_limits<double>::infinity();
  void read() {
    const double frames = static_cast<double>(cap.frames());
    offset = std::max(offset, frames - wall_ms() * cap.rate() / 1000.0);
  }
  // Readings every 50 ms for `span`, in place of a plain wait.
  void read_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      read();
      std::this_thread::sleep_for(50ms);
    }
  }
  size_t frame_at(double ms) const { return static_cast<size_t>(std::max(0.0, ms * cap.rate() / 1000.0 + offset)); }
};

// Measured from what each window last heard of the other (the arrival the program's own clock counts
// from), not from when the test asked for the freeze: a loaded machine spaces the owner loop's passes.
TEST_F(MixerWindowTest, HeldTalkKeyIsLetGoWhenEitherWindowFallsSilent) {
  Profile profile;
  Studio studio;
  DesktopInput input(x_->display());
  open_studio(studio, profile, "timing");
  auto cap = pulse_->capture("studio_out");
  AirClock air{*cap};
  const auto music = profile.root / "music.wav";
  std::vector<float> tone(44100 * 2 * 90);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * kMusicHz * i / 44100.0));
  write_wav(music.string(), tone, 2, 44100);

  ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMixerTitle); }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("mixer", "return !!document.querySelector('.mixer-console')") == true; }, 20s));
  // The main window's sign of the mixer window is its answer to each snapshot; the mixer window's sign of
  // the main window is the snapshot.
  record_arrivals(studio, "main", "studio-mixer-ready");
  record_arrivals(studio, "mixer", "studio-mixer-owner");
  studio.eval("main", "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'audio_play', args: {path: " +
                          json(music.string()).dump() + "}}).then(r => !!JSON.parse(r).ok)");
  ASSERT_TRUE(wait_until([&] { return tone_db(*cap, kMusicHz) > -30; }, 20s));
  air.read_for(1500ms);
  const double full = tone_db(*cap, kMusicHz, 1.5);
  const double half_way = full - 6;
  ASSERT_TRUE(
      input.click({studio.control, "mixer", kMixerTitle}, "document.querySelector('.mixer-console-header strong')"));

  // 1. The talk key held in the mixer window ducks the music; the mixer window freezes with the key still
  //    down: the main window lets the key go 2.5 s after the last sign of it (checked every 500 ms).
  input.xdotool({"keydown", "ctrl+shift+m"});
  air.read_for(1500ms);
  const double ducked = tone_db(*cap, kMusicHz, 0.5);
  ASSERT_LT(ducked, full - 9) << "the talk key ducks the music";
  freeze(studio, "mixer", 6000);
  air.read_for(7s);
  const double mixer_frozen_at = studio.eval("mixer", "return window.__frozenAt").get<double>();
  const double last_ready = last_arrival(studio, "main", "studio-mixer-ready", mixer_frozen_at + 6000);
  ASSERT_GT(last_ready, 0) << "no answer of the mixer window reached the main window";
  const double remote_release = seconds_until_above(*cap, air.frame_at(last_ready), kMusicHz, half_way);
  std::printf(
      "music %.1f dB, talk key held %.1f dB; mixer window frozen %.2f s after its last answer: music back %.2f s "
      "after it\n",
      full, ducked, (mixer_frozen_at - last_ready) / 1000, remote_release);
  EXPECT_GT(remote_release, 2.3);
  EXPECT_LT(remote_release, 3.8);
  input.xdotool({"keyup", "ctrl+shift+m"});
  air.read_for(1500ms);

  // 2. Held again, and now the main window freezes: after 4 s without snapshots the mixer window locks
  //    its controls and lets its keys go; the ducked music stays as it is until the main window is back,
  //    then returns, and the mixer window unlocks without a reload.
  ASSERT_TRUE(
      input.click({studio.control, "mixer", kMixerTitle}, "document.querySelector('.mixer-console-header strong')"));
  input.xdotool({"keydown", "ctrl+shift+m"});
  air.read_for(1500ms);
  ASSERT_LT(tone_db(*cap, kMusicHz, 0.5), full - 9) << "held again";
  const auto locked_notice = [&] {
    return studio.try_eval("mixer", "return !!document.querySelector('.mixer-window-notice')") == true;
  };
  freeze(studio, "main", 7000);
  ASSERT_TRUE(wait_until(locked_notice, 8s)) << "the mixer window locks";
  const double locked_at = wall_ms();
  EXPECT_EQ(studio.eval("mixer", "return !!document.querySelector('.mixer-console')?.hasAttribute('inert')"), true);
  air.read_for(6s);
  ASSERT_TRUE(wait_until([&] { return !locked_notice(); }, 5s)) << "unlocked when snapshots resume";
  const double main_frozen_at = studio.eval("main", "return window.__frozenAt").get<double>();
  const double last_snapshot = last_arrival(studio, "mixer", "studio-mixer-owner", main_frozen_at + 7000);
  ASSERT_GT(last_snapshot, 0) << "no snapshot reached the mixer window";
  const double lock_after = (locked_at - last_snapshot) / 1000;
  const double main_release = seconds_until_above(*cap, air.frame_at(main_frozen_at), kMusicHz, half_way);
  std::printf(
      "main window frozen 7 s, %.2f s after its last snapshot: mixer window locked %.2f s after that snapshot; "
      "music back %.2f s after the freeze began\n",
      (main_frozen_at - last_snapshot) / 1000, lock_after, main_release);
  EXPECT_GT(lock_after, 3.9);
  EXPECT_LT(lock_after, 5.5);
  EXPECT_GT(main_release, 6.9) << "nothing changes the air while the main window is away";
  EXPECT_LT(main_release, 9.0);
  input.xdotool({"keyup", "ctrl+shift+m"});
  studio.child.stop();
}

// The air recorded while `act` runs: `audio_start_recording` into a WAV, then the highest levels in dB
// of the chosen (1,900 Hz) microphone over any half second of its first three seconds or more (the voice
// may start anywhere in them), and the median level of the
// default (1,100 Hz) one over the half seconds where the chosen one is heard at that level.
constexpr double kChosenHz = 1900, kDefaultHz = 1100;
std::pair<double, double> air_levels(Studio& studio, const std::filesystem::path& file,
                                     const std::function<void()>& act) {
  const json started = studio.eval(
      "main",
      "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'audio_start_recording', args: {path: " +
          json(file.string()).dump() + ", format: 'wav', bitrateKbps: 128}}).then(r => JSON.parse(r))");
  EXPECT_TRUE(started.contains("ok")) << started.dump();
  act();
  // Three seconds of the air in the file (44,100 Hz, two channels of 16 bits after a 44-byte header), waited
  // for: on a busy machine the file falls seconds behind the clock.
  constexpr std::uintmax_t kThreeSeconds = 44 + 3 * 44100 * 2 * 2;
  const bool filled = wait_until(
      [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        return !ec && size >= kThreeSeconds;
      },
      30s);
  if (!filled) std::fprintf(stderr, "the air recording %s did not reach 3 s within 30 s\n", file.c_str());
  studio.eval(
      "main",
      "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'audio_stop_recording', args: {}}).then(r "
      "=> 1)");
  unsigned channels = 0, rate = 0;
  const auto air = read_wav(file.string(), &channels, &rate);
  if (channels == 0 || rate == 0 || air.size() / channels < rate * 2) return {-200, -200};
  const size_t frames = air.size() / channels, len = rate / 2;
  std::vector<std::pair<double, double>> windows;
  for (size_t at = 0; at + len <= frames; at += len / 2) {
    const auto left = channel(air, channels, 0, at, len);
    const auto level = [&](double hz) { return 10 * std::log10(std::max(1e-20, tone_power(left, rate, hz) * 4)); };
    windows.emplace_back(level(kChosenHz), level(kDefaultHz));
  }
  double chosen = -200;
  for (const auto& w : windows) chosen = std::max(chosen, w.first);
  // The default microphone where the voice is on the air (the chosen one within 3 dB of its highest): the
  // median of those half seconds, so that a click as the microphone opens does not count as the input.
  std::vector<double> fallback;
  for (const auto& w : windows)
    if (w.first >= chosen - 3) fallback.push_back(w.second);
  if (fallback.empty()) return {chosen, -200};
  std::nth_element(fallback.begin(), fallback.begin() + fallback.size() / 2, fallback.end());
  return {chosen, fallback[fallback.size() / 2]};
}

TEST_F(MixerWindowTest, EveryMicrophoneControlOfTheMixerPutsTheChosenInputOnTheAir) {
  PipeSource chosen(*pulse_, "Chosen_Mic", 48000, kChosenHz, 0.5);
  PipeSource fallback(*pulse_, "Default_Mic", 48000, kDefaultHz, 0.5);
  pulse_->pactl({"set-default-source", "Default_Mic"});
  Profile profile;
  Studio studio;
  DesktopInput input(x_->display());
  // A microphone gain stored by an earlier session: the voice goes on the air at it from the start.
  open_studio(studio, profile, "microphone", "localStorage.setItem('vlvc-microphone-volume', '0.5');");
  const auto music = profile.root / "music.wav";
  std::vector<float> tone(44100 * 2 * 120);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.1f * static_cast<float>(std::sin(2 * M_PI * kMusicHz * i / 44100.0));
  write_wav(music.string(), tone, 2, 44100);
  studio.eval("main", "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'audio_play', args: {path: " +
                          json(music.string()).dump() + "}}).then(r => !!JSON.parse(r).ok)");

  // The docked console at its default height, with a caller added: every strip's MUTE, the host's MIC and
  // the caller's switches lie inside the row's visible box, the row not scrolled.
  const json dock =
      studio.eval("main", "return Math.round(document.querySelector('.mixer-dock').getBoundingClientRect().height)");
  EXPECT_EQ(dock, 210);
  ASSERT_TRUE(input.click({studio.control}, button("Добавить")));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.mixer-dialog header button')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("main", "return !document.querySelector('.mixer-dialog')") == true; }, 10s));
  const auto header_button = [](const std::string& label) {
    return "[...document.querySelectorAll('.mixer-dock .mixer-console-header button')].find(b => "
           "b.textContent.trim() === " +
           json(label).dump() + ")";
  };
  const std::string outside_view = R"(
    const row = document.querySelector('.mixer-dock .mixer-strips');
    const box = row.getBoundingClientRect();
    const dock = document.querySelector('.mixer-dock').getBoundingClientRect();
    const bottom = Math.min(box.bottom, dock.bottom, window.innerHeight);
    const wanted = { monitor: ['MUTE'], master: ['MUTE'], music: ['MUTE'], host: ['MUTE', 'MIC'],
                     'caller:0': ['MUTE', 'Слушать', 'Вход', 'В эфир'] };
    const out = [];
    if (row.scrollTop !== 0 || row.scrollLeft !== 0) out.push('row scrolled ' + row.scrollTop + ',' + row.scrollLeft);
    for (const [strip, labels] of Object.entries(wanted))
      for (const label of labels) {
        const b = [...(document.querySelector(`.mixer-dock [data-strip="${strip}"]`)?.querySelectorAll('button') ?? [])]
          .find((x) => x.textContent.trim() === label);
        const r = b?.getBoundingClientRect();
        if (!r || r.height < 12 || r.top < box.top || r.bottom > bottom || r.left < box.left || r.right > box.right)
          out.push(`${strip} ${label} ` + (r ? `${r.left},${r.top}..${r.right},${r.bottom}` : 'missing') +
                   ` outside ${box.left},${box.top}..${box.right},${bottom}`);
        else {
          // Nothing else lies over it: its four corners, just inside, and its middle hit the button.
          const points = [[r.left + 2, r.top + 2], [r.right - 2, r.top + 2], [r.left + 2, r.bottom - 2],
                          [r.right - 2, r.bottom - 2], [(r.left + r.right) / 2, (r.top + r.bottom) / 2]];
          for (const [x, y] of points) {
            const hit = document.elementFromPoint(x, y);
            if (!hit || !b.contains(hit)) {
              out.push(`${strip} ${label} covered at ${x},${y} by ${hit?.className}`);
              break;
            }
          }
        }
      }
    return out)";
  EXPECT_EQ(studio.eval("main", outside_view), json::array())
      << "the buttons are not all in view at the default height";
  // The docked console's view switched with its header button (`label`), until the console shows `view`.
  const auto switch_view = [&](const std::string& label, const std::string& view) {
    return input.click({studio.control}, header_button(label)) &&
           wait_until(
               [&] {
                 return studio.try_eval("main",
                                        "return document.querySelector('.mixer-dock .mixer-console')?.dataset.view") ==
                        view;
               },
               10s);
  };
  // The same in the working view's narrow strips, pictured once and left for the full view again.
  ASSERT_TRUE(switch_view("Рабочий", "working"));
  wait_painted(studio.control);
  EXPECT_EQ(studio.eval("main", outside_view), json::array()) << "the working view at the default height";
  EXPECT_TRUE(x_->screenshot(output_dir() / "mixer-dock-default-height-working.png"));
  ASSERT_TRUE(switch_view("Полный", "full"));
  // Pressed where they are shown, with the pointer.
  for (const char* strip : {"master", "music", "host"})
    ASSERT_TRUE(input.click({studio.control}, strip_button(strip, "MUTE"))) << strip;
  ASSERT_TRUE(wait_until(
      [&] {
        const json st = studio.mixer_status();
        return st["music"]["muted"] == true && st["host"]["muted"] == true && st["master"]["muted"] == true;
      },
      10s));
  screenshot_themes(studio, input, "main", "mixer-dock-default-height");
  for (const char* strip : {"master", "music", "host"})
    ASSERT_TRUE(input.click({studio.control}, strip_button(strip, "MUTE"))) << strip;
  ASSERT_TRUE(wait_until([&] { return studio.mixer_status()["host"]["muted"] == false; }, 10s));

  // The sound dialog from the console's "Звук", pictured in the three themes (closed for each theme
  // change: it covers the theme button); the second time the chosen microphone is picked in its input
  // list with the pointer and the keys, as a presenter picks it.
  const std::string sound_button = header_button("Звук");
  const std::string input_select = "document.querySelector('select[name=microphone-input]')";
  const auto chosen_input = [&] {
    return studio.try_eval("main",
                           "const s = " + input_select + "; return s?.options[s.selectedIndex]?.textContent ?? null");
  };
  std::set<std::string> themes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(input.click({studio.control}, sound_button));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("main", "return [...(" + input_select +
                                             "?.options ?? [])].some(o => o.textContent.includes('Chosen_Mic'))") ==
                 true;
        },
        10s))
        << studio.try_eval("main", "return document.querySelector('.sound-settings-dialog')?.innerText ?? null").dump();
    if (i == 1) {
      // The list opened with a click, moved down or up to the chosen microphone and taken with Return. On a
      // loaded machine the web view's list can take the keyboard after the keys were sent, and they then go
      // nowhere: the list is opened again (at most three times), as a presenter would, and each miss is said.
      const auto is_chosen = [&] {
        const json shown = chosen_input();
        return shown.is_string() && shown.get<std::string>().find("Chosen_Mic") != std::string::npos;
      };
      for (int attempt = 1; attempt <= 3 && !is_chosen(); ++attempt) {
        const json steps = studio.eval("main", "const s = " + input_select +
                                                   "; return [...s.options].findIndex(o => "
                                                   "o.textContent.includes('Chosen_Mic')) - s.selectedIndex");
        ASSERT_TRUE(input.click({studio.control}, input_select));
        ASSERT_TRUE(wait_until([&] { return x_->menu_shown(); }, 10s)) << "the input list did not open";
        std::string keys;
        for (int k = 0; k < std::abs(steps.get<int>()); ++k) keys += steps.get<int>() > 0 ? "Down " : "Up ";
        ASSERT_TRUE(input.key(keys + "Return"));
        EXPECT_TRUE(wait_until([&] { return !x_->menu_shown(); }, 10s)) << "the input list stayed open";
        if (!wait_until(is_chosen, 10s))
          std::fprintf(stderr, "input list, attempt %d: %s shown after the keys\n", attempt,
                       chosen_input().dump().c_str());
      }
      ASSERT_TRUE(is_chosen()) << chosen_input().dump();
    }
    const json theme = studio.eval("main", "return document.querySelector('.studio-shell').dataset.palette");
    themes.insert(theme.get<std::string>());
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / ("mixer-sound-dialog-" + theme.get<std::string>() + ".png")));
    ASSERT_TRUE(input.click({studio.control}, button("Готово")));
    ASSERT_TRUE(wait_until(
        [&] { return studio.try_eval("main", "return !document.querySelector('.sound-settings-dialog')") == true; },
        10s));
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("main", "return document.querySelector('.studio-shell').dataset.palette") != theme;
        },
        10s));
  }
  EXPECT_EQ(themes, (std::set<std::string>{"light", "warm", "dark"}));
  const auto microphone = [&] {
    return studio.eval("main",
                       "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'microphone_status', args: "
                       "{}}).then(r => JSON.parse(r).ok)");
  };
  const auto open = [&](bool on) { return wait_until([&] { return microphone()["active"] == on; }, 10s); };

  // 1. The docked console's MIC.
  const auto [mic_chosen, mic_default] = air_levels(studio, profile.root / "air-mic.wav", [&] {
    ASSERT_TRUE(input.click({studio.control}, strip_button("host", "MIC")));
    ASSERT_TRUE(open(true));
  });
  std::printf("console MIC: input %s; chosen %.1f dB, default %.1f dB\n", microphone()["inputDevice"].dump().c_str(),
              mic_chosen, mic_default);
  EXPECT_EQ(microphone()["volume"], 0.5) << "the stored gain";
  EXPECT_GT(mic_chosen, -30);
  EXPECT_LT(mic_default, -70);
  ASSERT_TRUE(input.click({studio.control}, strip_button("host", "MIC")));
  ASSERT_TRUE(open(false));

  // 1b. The on-air panel's MIC button opens it; the studio's microphone key, Ctrl+M, closes it and opens
  //     it again (the same switch: the chosen input each time).
  const std::string mic_button = "document.querySelector('.on-air-panel .mic-button')";
  ASSERT_TRUE(input.click({studio.control}, mic_button));
  ASSERT_TRUE(open(true));
  ASSERT_TRUE(
      wait_until([&] { return studio.try_eval("main", "return " + mic_button + ".dataset.micState") == "open"; }, 10s));
  input.xdotool({"key", "ctrl+m"});
  ASSERT_TRUE(open(false)) << "Ctrl+M left the microphone open";
  const auto [key_chosen, key_default] = air_levels(studio, profile.root / "air-key.wav", [&] {
    input.xdotool({"key", "ctrl+m"});
    ASSERT_TRUE(open(true)) << "Ctrl+M did not open the microphone";
  });
  std::printf("Ctrl+M: input %s; chosen %.1f dB, default %.1f dB\n", microphone()["inputDevice"].dump().c_str(),
              key_chosen, key_default);
  EXPECT_GT(key_chosen, -30);
  EXPECT_LT(key_default, -70);
  input.xdotool({"key", "ctrl+m"});
  ASSERT_TRUE(open(false));

  // 2. The talk key held in the main window.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.mixer-console-header strong')"));
  const auto [talk_chosen, talk_default] = air_levels(studio, profile.root / "air-talk.wav", [&] {
    input.xdotool({"keydown", "ctrl+shift+m"});
    ASSERT_TRUE(open(true));
  });
  input.xdotool({"keyup", "ctrl+shift+m"});
  std::printf("talk key: chosen %.1f dB, default %.1f dB\n", talk_chosen, talk_default);
  EXPECT_NEAR(talk_chosen, -12.0, 2.0) << "the input's -6 dB at the stored gain of 50 %";
  EXPECT_LT(talk_default, -70);
  ASSERT_TRUE(open(false)) << "released, the key closes the microphone it opened";

  // 2b. Held again and let go Shift first: while M repeats under Ctrl alone (the studio's own microphone
  //     key, which the web view hands over first as a fresh press) the microphone stays open, and letting
  //     go of M closes it.
  studio.eval("main", R"(
    window.__ctrlM = [];
    window.addEventListener('keydown', (e) => {
      if (e.code === 'KeyM' && e.ctrlKey && !e.shiftKey) window.__ctrlM.push(e.repeat);
    }, true);
    return true)");
  input.xdotool({"keydown", "ctrl+shift+m"});
  ASSERT_TRUE(open(true));
  input.xdotool({"keyup", "shift"});
  const bool repeated =
      wait_until([&] { return studio.try_eval("main", "return window.__ctrlM.length >= 10") == true; }, 10s);
  const json ctrl_m = studio.eval("main", "return window.__ctrlM");
  const json while_held = microphone()["active"];
  input.xdotool({"keyup", "m"});
  input.xdotool({"keyup", "ctrl"});
  std::printf("Shift let go first: M under Ctrl alone came as %s (repeat flags)\n", ctrl_m.dump().c_str());
  ASSERT_TRUE(repeated) << "M did not repeat under Ctrl: " << ctrl_m.dump();
  EXPECT_EQ(while_held, true) << "the microphone closed while the talk key was still down";
  ASSERT_TRUE(open(false)) << "released, the key closes the microphone it opened";

  // 3. The detached window's MIC.
  ASSERT_TRUE(input.click({studio.control}, button("В отдельное окно")));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMixerTitle); }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return studio.try_eval("mixer", "return !!document.querySelector('.mixer-console')") == true; }, 20s))
      << studio.try_eval("mixer", "return document.body.innerText.slice(0, 400)").dump() << " / "
      << studio.try_eval("main", "return document.querySelector('.mixer-dock')?.innerText.slice(0, 400) ?? null")
             .dump();
  EXPECT_EQ(studio.eval("mixer",
                        "return [...document.querySelectorAll('button')].filter(b => b.textContent.trim() === 'В "
                        "студию').length"),
            1);
  EXPECT_EQ(studio.eval("main", "return !!document.querySelector('.mixer-detach')"), false);
  const auto [window_chosen, window_default] = air_levels(studio, profile.root / "air-window.wav", [&] {
    ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, strip_button("host", "MIC")));
    ASSERT_TRUE(open(true));
  });
  std::printf("mixer window MIC: chosen %.1f dB, default %.1f dB\n", window_chosen, window_default);
  EXPECT_GT(window_chosen, -30);
  EXPECT_LT(window_default, -70);
  // The detached console in the three themes, as the main window's theme button cycles them.
  for (int i = 0; i < 3; ++i) {
    const std::string theme = studio.eval("main", "return document.querySelector('.studio-shell').dataset.palette");
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.try_eval("mixer", "return document.querySelector('.mixer-window-shell')?.dataset.palette") ==
                 theme;
        },
        30s))
        << theme;
    wait_painted(studio.control, "mixer");
    EXPECT_TRUE(x_->screenshot(output_dir() / ("mixer-window-mic-" + theme + ".png"))) << theme;
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
  }
  // The main window was clicked last: the mixer window, a window of its own, is brought forward first.
  ASSERT_TRUE(input.activate(kMixerTitle));
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle}, strip_button("host", "MIC")));
  ASSERT_TRUE(open(false));

  // The detached console's "Звук": the console comes back to the dock and the studio's sound dialog opens.
  ASSERT_TRUE(input.click({studio.control, "mixer", kMixerTitle},
                          "[...document.querySelectorAll('.mixer-console-header button')].find(b => "
                          "b.textContent.trim() === 'Звук')"));
  ASSERT_TRUE(wait_until([&] { return !studio.has_window("mixer"); }, 10s));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.try_eval("main",
                               "return !!document.querySelector('.sound-settings-dialog') && "
                               "!!document.querySelector('.mixer-dock .mixer-console')") == true;
      },
      10s));
  studio.child.stop();
}

// A microphone gain the presenter set in one session puts the voice on the air at that gain after the
// studio is started again, the sound dialog never opened in the new session.
TEST_F(MixerWindowTest, TheStoredMicrophoneGainHoldsAfterARestart) {
  PipeSource chosen(*pulse_, "Chosen_Mic", 48000, kChosenHz, 0.5);
  pulse_->pactl({"set-default-source", "Chosen_Mic"});
  Profile profile;
  const auto music = profile.root / "music.wav";
  std::vector<float> tone(44100 * 2 * 60);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.1f * static_cast<float>(std::sin(2 * M_PI * kMusicHz * i / 44100.0));
  write_wav(music.string(), tone, 2, 44100);
  const auto native = [](Studio& studio, const std::string& cmd) {
    return studio.eval("main", "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: '" + cmd +
                                   "', args: {}}).then(r => JSON.parse(r).ok)");
  };
  {
    Studio first;
    open_studio(first, profile, "gain-first", "localStorage.setItem('vlvc-microphone-volume', '0.25');");
    ASSERT_TRUE(wait_until([&] { return native(first, "microphone_status")["volume"] == 0.25; }, 10s));
    first.child.stop();
  }
  Studio studio;
  DesktopInput input(x_->display());
  open_studio(studio, profile, "gain-second");
  EXPECT_EQ(studio.eval("main", "return localStorage.getItem('vlvc-microphone-volume')"), "0.25");
  EXPECT_TRUE(wait_until([&] { return native(studio, "microphone_status")["volume"] == 0.25; }, 10s))
      << native(studio, "microphone_status").dump();
  studio.eval("main", "return await window.webkit.messageHandlers.vlvc.postMessage({cmd: 'audio_play', args: {path: " +
                          json(music.string()).dump() + "}}).then(r => !!JSON.parse(r).ok)");
  const double voice =
      air_levels(studio, profile.root / "air-restart.wav", [&] {
        ASSERT_TRUE(input.click({studio.control}, strip_button("host", "MIC")));
        ASSERT_TRUE(wait_until([&] { return native(studio, "microphone_status")["active"] == true; }, 10s));
      }).first;
  std::printf("after a restart at the stored gain of 25 %%: voice %.1f dB on the air\n", voice);
  EXPECT_NEAR(voice, -18.0, 2.0) << "the input's -6 dB at the stored gain of 25 %";
  EXPECT_EQ(studio.eval("main", "return !!document.querySelector('.sound-settings-dialog')"), false);
  studio.child.stop();
}

}  // namespace
}  // namespace vz::test
