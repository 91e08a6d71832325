// The on-air screen's panels in the real program under Xvfb with a private sound server, a real Icecast 2
// and a local HTTPS stand-in of the service, driven by real pointer and key events (xdotool): the
// presenter types the station login and password in the LIVE settings, checks the station, saves, plays
// a track and goes LIVE after the confirmation; a listener on Icecast hears the programme's tone and the
// track's title arrives as metadata; a silent programme with the fallback action starts the fallback
// track after the set time; LIVE stops; the microphone (a steadily fed pipe source) ducks the music on
// Studio_Out, stays off the speakers and is heard in the recording; F1 pressed as a real key fires its cart. Screenshots of the LIVE settings, sound, cue and
// transition dialogs, and of the silence and LIVE connection notices under the station's banner, in the three
// themes go to the test output folder. In each of these dialogs and the pad dialog every field lies inside
// the dialog's content box, and no text of the Russian screen holds an English unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "broadcast_support/https_stub.h"
#include "broadcast_support/icecast_server.h"
#include "desktop_session.h"
#include "secrets/keyring_session.h"
#include "support/pipe_source.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/wav.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMainTitle = kMainWindowTitle;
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

double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// The answer of a native command, asked as the page asks it (for figures the screen does not show).
json native(Studio& s, const std::string& command, const json& args = json::object()) {
  json a = s.eval("return await window.webkit.messageHandlers.vlvc.postMessage({cmd: " + json(command).dump() +
                  ", args: " + args.dump() + "})");
  if (a.is_string()) a = json::parse(a.get<std::string>(), nullptr, false);  // the shell answers JSON text
  return a.is_object() && a.contains("ok") ? a["ok"] : a;
}

// Amplitude of a frequency in a mono signal.
double mono_level(const std::vector<float>& mono, double frequency) {
  return 2 * std::sqrt(tone_power(mono, kRate, frequency));
}

// The amplitudes of a frequency in each quarter second of channel 0 of interleaved stereo [from, from + count):
// their median is the level where the sound is (a gap of a starved output does not pull it down), their
// largest the loudest quarter.
std::vector<double> quarters(const std::vector<float>& stereo, size_t from, size_t count, double frequency) {
  return tone_amplitudes(stereo, kRate, from, from + count, frequency, kRate / 4, kRate / 4);
}
double loudest(const std::vector<double>& levels) {
  return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
}

// The listener's MP3 bytes decoded to mono floats with ffmpeg.
std::vector<float> decode_mp3(const std::filesystem::path& dir, const std::string& bytes) {
  const auto in = dir / "heard.mp3";
  const auto out = dir / "heard.f32";
  std::ofstream(in, std::ios::binary) << bytes;
  if (!run({"ffmpeg", "-v", "error", "-y", "-f", "mp3", "-i", in.string(), "-f", "f32le", "-ac", "1", "-ar", "44100",
            out.string()}))
    return {};
  std::ifstream f(out, std::ios::binary);
  std::vector<float> x;
  float v;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) x.push_back(v);
  return x;
}

// Chooses an option of a select by its text, as the list does when the presenter picks it.
std::string choose(const std::string& select, const std::string& text) {
  return "const s = " + select + "; const o = [...s.options].find(o => o.textContent.includes(" + json(text).dump() +
         ")); if (!o) return false; const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "
         "'value').set; set.call(s, o.value); s.dispatchEvent(new Event('change', {bubbles: true})); return true;";
}

class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    pulse_ = std::make_unique<PulseServer>(
        std::vector<NullSinkSpec>{{"Studio_Out", "Studio output"}, {"Phones_Out", "Phones output"}});
    microphone_ = std::make_unique<PipeSource>(*pulse_, "Studio_Mic", 48000, 1000, 0.5);
    pulse_->pactl({"set-default-source", "Studio_Mic"});
  }
  void TearDown() override {
    microphone_.reset();
    pulse_.reset();
    x_.reset();
  }
  std::unique_ptr<XServer> x_;
  std::unique_ptr<PulseServer> pulse_;
  std::unique_ptr<PipeSource> microphone_;
};

TEST_F(PanelsTest, LiveToIcecastFallbackMicrophoneAndACartKey) {
  Profile profile;
  const auto music = profile.root / "music";
  std::filesystem::create_directories(music);
  const auto track = (music / "programme-440.wav").string();
  write_wav(track, tone(440, 90.0, kRate, 2, 0.4f), 2, kRate);
  const auto fallback = (music / "fallback-880.wav").string();
  write_wav(fallback, tone(880, 30.0, kRate, 2, 0.4f), 2, kRate);
  const auto jingle = (music / "jingle-1500.wav").string();
  write_wav(jingle, tone(1500, 3.0, kRate, 2, 0.5f), 2, kRate);
  const auto headphones = (music / "prelisten-660.wav").string();
  write_wav(headphones, tone(660, 60.0, kRate, 2, 0.4f), 2, kRate);

  // The station's profile with its logo (a small striped picture), which the header shows as its banner.
  vz::testing::HttpsStub https;
  https.set_routes(
      json{{"/users/abc_1/status.json",
            {{"status", 200},
             {"headers", {{"Access-Control-Allow-Origin", "*"}}},
             {"body", R"({"port":"8000","online":1,"kbps":128,"title":"Тест ФМ","listeners":3,)"
                      R"("logo":"/logo.png","streams":[{"kbps":128,"format":"audio/mpeg mp3"}]})"}}},
           {"/logo.png",
            {{"status", 200},
             {"headers", {{"Content-Type", "image/png"}}},
             {"body_base64",
              "iVBORw0KGgoAAAANSUhEUgAAAGAAAAAcCAIAAAARGi3VAAAAVElEQVR42u3XMQ0AMAgEQJTgX0rlVEIllPXbI8yfcNNTq/"
              "u6ezCv5hQgQIAAAQKUC/Tz8ZMcQIAAAQIEKBhID1IUAQECBAiQb15RBAQIECBAgMJyDlfzGi0PAXeyAAAAAElFTkSuQmCC"}}}});
  vz::testing::IcecastServer icecast(std::vector<vz::testing::IcecastServer::Mount>{{"/abc_1_live", "hackme"}});
  icecast.start();

  const auto answers = profile.root / "file-dialog-answers.jsonl";
  const auto recording = (profile.root / "air.wav").string();
  std::ofstream(answers) << json({track, fallback, headphones}).dump() << "\n"
                         << json::array({recording}).dump() << "\n"
                         << json::array({jingle}).dump() << "\n";
  KeyringSession keyring;
  auto env = pulse_->client_env();
  env["DBUS_SESSION_BUS_ADDRESS"] = keyring.bus_address();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  env["VZ_SERVICE_WEB_HOST"] = https.host();
  env["VZ_CA_FILE"] = https.ca_file();
  env["VZ_SERVICE_CERTIFICATE_FILE"] = (std::filesystem::path(https.ca_file()).parent_path() / "server.pem").string();
  env["VZ_LIVE1_HOST"] = "127.0.0.1";
  env["VZ_LIVE_PORT"] = std::to_string(icecast.port());
  DesktopInput input(x_->display());

  Studio studio;
  ASSERT_TRUE(studio.start(*x_, profile, "panels", env));
  ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
  ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
  studio.eval(std::string(kMarkOldPage) +
              "localStorage.setItem('vlvc-ui-language', 'ru'); setTimeout(() => location.reload(), 50); return 1");
  ASSERT_TRUE(wait_until([&] { return new_page(studio.control) && studio.ready(); }, 60s));
  // The welcome of a first start comes with the page's first drawing, so the ready page shows it
  // when it is to be shown.
  if (studio.eval("return !!document.querySelector('[role=dialog]')") == true) {
    ASSERT_TRUE(input.click({studio.control}, button("Пока просто посмотреть студию")));
  }
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('[role=dialog]')") == true; }, 10s));

  // The key codes the page receives for F13 to F24 under this X server's keymap.
  studio.eval(
      "window.__codes = []; window.addEventListener('keydown', e => window.__codes.push(e.code + '/' + e.key), "
      "true); return 1");
  for (int f = 13; f <= 24; ++f) input.key({studio.control}, "F" + std::to_string(f));
  wait_until([&] { return studio.eval("return window.__codes.length >= 12") == true; }, 5s);
  std::printf("F13..F24 reach the page as: %s\n", studio.eval("return window.__codes").dump().c_str());

  // Programme and fallback tracks onto the playlist through its own button.
  ASSERT_TRUE(input.click({studio.control}, button("Добавить файл")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelectorAll('.playlist-table tbody tr').length") == 3; }, 60s));

  // The LIVE settings: login and password typed, the station checked through the service stand-in.
  const std::string settings = "document.querySelector('.live-settings-button')";
  ASSERT_TRUE(input.click({studio.control}, settings));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.live-settings-dialog')") == true; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('input[name=station-login]')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.activeElement && document.activeElement.name") == "station-login"; },
      10s));
  ASSERT_TRUE(input.type("abc_1"));
  // Key events reach the page after the process sent them; the next click waits for them.
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('input[name=station-login]').value") == "abc_1"; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('input[name=station-password]')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.activeElement && document.activeElement.name") == "station-password"; },
      10s));
  ASSERT_TRUE(input.type("hackme"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('input[name=station-password]').value") == "hackme"; },
      10s));
  EXPECT_TRUE(x_->screenshot(output_dir() / "panels-live-typed.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Проверить станцию")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "return document.querySelector('.station-verification').textContent.includes('Тест ФМ · "
                   "станция найдена')") == true;
      },
      20s))
      << studio.eval("return document.querySelector('.live-settings-dialog').textContent");
  // The silence watchdog: 3 s, then the fallback track.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.live-notes summary')"));
  ASSERT_EQ(studio.eval(choose("document.querySelector('select[name=silence-delay]')", "3")), true);
  ASSERT_EQ(studio.eval(choose("document.querySelector('select[name=silence-action]')", "Запустить резервный трек")),
            true);
  ASSERT_EQ(studio.eval(choose("document.querySelector('select[name=fallback-track]')", "fallback-880")), true);
  std::set<std::string> themes;
  for (int i = 0; i < 3; ++i) {
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / ("panels-live-settings-" + theme + ".png")));
    EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the LIVE settings in " << theme;
    themes.insert(theme);
    if (i == 2) break;
    ASSERT_TRUE(input.click({studio.control}, button("Сохранить")));
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("return !document.querySelector('.live-settings-dialog')") == true; }, 10s));
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
    ASSERT_TRUE(input.click({studio.control}, settings));
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("return !!document.querySelector('.live-settings-dialog')") == true; }, 10s));
  }
  ASSERT_TRUE(input.click({studio.control}, button("Сохранить")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.live-settings-dialog')") == true; }, 20s));
  // The station's banner in the header: its logo, drawn (96 × 28 pixels).
  const char* kBanner =
      "const i = document.querySelector('.app-header .station-banner img'); return !!i && i.complete && "
      "i.naturalWidth === 96 && i.getBoundingClientRect().width > 0";
  EXPECT_TRUE(wait_until([&] { return studio.eval(kBanner) == true; }, 20s))
      << studio.eval("return document.querySelector('.app-header').innerHTML").dump();
  // Screenshots named <prefix>-<theme>.png in the three themes while `shown` (a page script) stays true,
  // the theme changed from the header's button.
  const auto pictured = [&](const std::string& prefix, const std::string& shown) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
      EXPECT_EQ(studio.eval(shown), true) << prefix << " in " << theme;
      EXPECT_EQ(studio.eval(kBanner), true) << "the banner in " << theme;
      wait_painted(studio.control);
      EXPECT_TRUE(x_->screenshot(output_dir() / (prefix + "-" + theme + ".png")));
      seen.insert(theme);
      EXPECT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
      EXPECT_TRUE(wait_until(
          [&] { return studio.eval("return document.querySelector('.studio-shell').dataset.palette") != theme; }, 10s));
    }
    return seen;
  };

  // Play the programme, press LIVE, confirm.
  auto capture = pulse_->capture("Studio_Out");
  ASSERT_TRUE(capture->wait_for_frames(kRate / 2, 10s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  ASSERT_TRUE(input.click({studio.control}, button("Воспроизвести выбранный трек")));
  // The LIVE label and the checked station's listener count side by side, the label whole (not cut short
  // with an ellipsis, not drawn outside its button, and not hidden by the header around it: the page finds
  // the button under both ends of the label and under the listener count's own place): idle now, and the
  // elapsed time once LIVE.
  const auto live_label = [&] {
    return studio.eval(R"(
      const b = document.querySelector('.live-button'), s = b.querySelector('span');
      const n = document.querySelector('.live-listeners');
      const bb = b.getBoundingClientRect(), sb = s.getBoundingClientRect(), nb = n.getBoundingClientRect();
      const y = sb.top + sb.height / 2, on = (el, x, y) => { const hit = document.elementFromPoint(x, y);
        return !!hit && (hit === el || el.contains(hit)); };
      return [s.textContent, s.scrollWidth <= s.clientWidth && sb.left >= bb.left && sb.right <= bb.right &&
        on(b, sb.left + 1, y) && on(b, sb.right - 1, y) && nb.left >= bb.right && on(n, nb.right - 2, nb.top + nb.height / 2),
        n.textContent];)");
  };
  ASSERT_TRUE(wait_until([&] { return live_label()[2] == "Слушатели: 3"; }, 20s)) << live_label().dump();
  EXPECT_EQ(live_label(), json::array({"LIVE", true, "Слушатели: 3"}));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.live-button')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.live-confirm-dialog')") == true; }, 20s));
  ASSERT_TRUE(input.click({studio.control}, button("Начать эфир")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('.live-button').dataset.liveState") == "live"; }, 30s))
      << icecast.error_log();
  {
    const json shown = live_label();
    EXPECT_EQ(shown[1], true) << shown.dump();
    EXPECT_EQ(shown[2], "Слушатели: 3") << shown.dump();
    EXPECT_EQ(shown[0].get<std::string>().find("LIVE"), std::string::npos) << "the elapsed time: " << shown.dump();
  }
  std::string stats;
  ASSERT_TRUE(
      wait_until([&] { return (stats = icecast.admin_stats()).find("/abc_1_live") != std::string::npos; }, 10s));
  const std::string heard = icecast.listen("/abc_1_live", 64 * 1024, 15s);
  const auto decoded = decode_mp3(profile.root, heard);
  ASSERT_GT(decoded.size(), kRate / 2) << heard.size() << " bytes heard";
  const std::vector<float> middle(decoded.begin() + decoded.size() / 4, decoded.end());
  const double l440 = mono_level(middle, 440), l1000 = mono_level(middle, 1000);
  std::printf("listener: %zu bytes, 440 Hz %.3f, 1000 Hz %.3f\n", heard.size(), l440, l1000);
  EXPECT_GT(l440, 0.05);
  EXPECT_LT(l1000, 0.01);
  ASSERT_TRUE(wait_until([&] { return icecast.admin_stats().find("programme-440") != std::string::npos; }, 10s))
      << icecast.admin_stats();

  // Silence: the programme stopped, after 3 s the fallback track (880 Hz) plays.
  {
    const auto x = capture->samples();
    std::printf("programme on Studio_Out: 440 Hz %.3f\n",
                2 * std::sqrt(tone_power(channel(x, 2, 0, x.size() / 2 - kRate / 2, kRate / 4), kRate, 440)));
  }
  ASSERT_TRUE(input.click({studio.control}, button("Стоп")));
  const size_t stopped_at = capture->frames();
  ASSERT_TRUE(capture->wait_for_frames(stopped_at + kRate * 8, 20s));
  {
    const auto x = capture->samples();
    size_t first880 = 0;
    for (size_t f = stopped_at; f + kRate / 10 <= x.size() / 2; f += kRate / 20) {
      if (2 * std::sqrt(tone_power(channel(x, 2, 0, f, kRate / 10), kRate, 880)) > 0.02) {
        first880 = f;
        break;
      }
    }
    ASSERT_NE(first880, 0u)
        << "no fallback track; events: "
        << studio
               .eval(
                   "return JSON.parse(localStorage.getItem('velvicast-studio-live-event-log-v1')).map(e => e.code + ' "
                   "' + e.message).join(' | ')")
               .dump()
        << studio.eval("return localStorage.getItem('velvicast-studio-live-session-preferences-v1')").dump();
    std::printf("fallback began %.1f s after the stop\n", (first880 - stopped_at) * 1.0 / kRate);
    EXPECT_GT(first880 - stopped_at, size_t(kRate) * 3);
  }

  // Silence again with the action "only warn": the silence notice in the notice slot stays until the
  // presenter closes it; then the fallback row is played from the list again for what follows.
  ASSERT_TRUE(input.click({studio.control}, settings));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.live-settings-dialog')") == true; }, 10s));
  if (studio.eval("return document.querySelector('.live-notes').open") != true) {
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.live-notes summary')"));
  }
  ASSERT_EQ(studio.eval(choose("document.querySelector('select[name=silence-action]')", "Только предупредить")), true);
  ASSERT_TRUE(input.click({studio.control}, button("Отмена")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.live-settings-dialog')") == true; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, button("Стоп")));
  const char* kSilence =
      "const n = document.querySelector('.studio-notices .silence-notice span'); return !!n && n.textContent === "
      "'В эфире долго нет звука. Проверьте воспроизведение и уровни микшера.'";
  ASSERT_TRUE(wait_until([&] { return studio.eval(kSilence) == true; }, 20s))
      << studio.eval("return document.querySelector('.studio-notices')?.innerText ?? ''").dump();
  EXPECT_EQ(pictured("live-silence-notice", kSilence), (std::set<std::string>{"light", "warm", "dark"}));
  ASSERT_TRUE(input.click({studio.control},
                          "document.querySelector('.silence-notice button[aria-label=\"Скрыть сообщение\"]')"));
  EXPECT_TRUE(wait_until(
      [&] { return studio.eval("return !document.querySelector('.studio-notices .silence-notice')") == true; }, 10s));
  ASSERT_TRUE(input.double_click(
      {studio.control}, "document.querySelectorAll('.playlist-table tbody tr')[1].querySelector('.track-cell')"));
  ASSERT_TRUE(wait_until([&] { return native(studio, "audio_status").value("currentPath", json()) == fallback; }, 15s));

  // Stop LIVE.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.live-button')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('.live-button').dataset.liveState") == "idle"; }, 20s));
  EXPECT_TRUE(wait_until([&] { return icecast.admin_stats().find("/abc_1_live\"") == std::string::npos; }, 10s));

  // The microphone over the music: the 880 Hz fallback ducked on Studio_Out, the voice (1000 Hz) kept off
  // the speakers (echo protection) and carried by the programme into the recording.
  const size_t before_mic = capture->frames();
  ASSERT_TRUE(capture->wait_for_frames(before_mic + kRate, 10s));
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.mic-button')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('.mic-button').dataset.micState") == "open"; }, 20s));
  const size_t mic_at = capture->frames();
  // What a microphone drops as it opens (the source's backlog) is no fault; what it drops while open is.
  ASSERT_TRUE(capture->wait_for_frames(mic_at + kRate, 10s));
  const int dropped_at_open = native(studio, "microphone_status").value("droppedFrames", 0);
  ASSERT_TRUE(capture->wait_for_frames(mic_at + kRate * 4, 20s));
  {
    const auto x = capture->samples();
    // A second of each, read by its quarter seconds: the music where it is heard, the voice at its loudest.
    const size_t with_mic = mic_at + kRate * 3;
    const double m0 = median(quarters(x, before_mic, kRate, 880)), m1 = median(quarters(x, with_mic, kRate, 880)),
                 v1 = loudest(quarters(x, with_mic, kRate, 1000));
    std::printf(
        "Studio_Out: music 880 Hz before the microphone %.4f, with it %.4f (%+.1f dB); voice 1000 Hz %.6f "
        "(%.1f dB below the music)\n",
        m0, m1, db(m1 / m0), v1, db(m1 / std::max(v1, 1e-9)));
    EXPECT_LT(v1, 0.005);
    EXPECT_LT(m1, m0 * 0.5);
  }
  // The recording panel: the air with the voice over the ducked music into a WAV.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.rec-button')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.recording-dialog')") == true; }, 10s));
  ASSERT_TRUE(input.click({studio.control}, button("Выбрать файл и начать")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('.rec-button').classList.contains('active')") == true; },
      15s))
      << studio.eval("return document.querySelector('.recording-dialog')?.textContent ?? 'closed'").dump();
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.rec-button')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('.rec-button').classList.contains('active')") == false; },
      15s));
  {
    // A microphone that loses most of what it captures still shows levels and ducks the music: the voice
    // must be in every quarter second of the recording, and the microphone must not be dropping.
    const json mic = native(studio, "microphone_status");
    const double open_s = double(capture->frames() - mic_at) / kRate - 1;
    const int dropped = mic.value("droppedFrames", 0) - dropped_at_open;
    std::printf("microphone: \"%s\" at %d Hz; %d frames dropped as it opened, %d in the %.1f s after\n",
                mic.value("inputDevice", "").c_str(), mic.value("sampleRateHz", 0), dropped_at_open, dropped, open_s);
    // A loaded machine that stalls the feeding thread costs some; a source posting two-second blocks
    // loses about 40,000 a second.
    EXPECT_LT(dropped, int(kRate / 2)) << mic.dump();
    unsigned channels = 0, rate = 0;
    const auto air = read_wav(recording, &channels, &rate);
    ASSERT_EQ(channels, 2u);
    ASSERT_GT(air.size(), size_t(kRate) * 2 * 3);
    const size_t frames = air.size() / 2;
    std::vector<double> voice;
    double bed = 0;
    for (size_t f = kRate / 4; f + kRate / 4 <= frames - kRate / 4; f += kRate / 8) {
      const auto w = channel(air, 2, 0, f, kRate / 4);
      voice.push_back(mono_level(w, 1000));
      bed = std::max(bed, mono_level(w, 880));
    }
    std::sort(voice.begin(), voice.end());
    // The level three of four quarter seconds reach: a stall of this machine may cost a window, a
    // microphone that loses most of its blocks loses most windows.
    const double least = voice.front(), typical = voice[voice.size() / 4], most = voice.back();
    std::printf(
        "recording: %.1f s, voice 1000 Hz in %zu windows %.4f / %.4f / %.4f (least / 3 of 4 / most; "
        "%.1f / %.1f / %.1f dBFS; raw 0.5 = %.1f dBFS), music 880 Hz %.4f\n",
        frames * 1.0 / kRate, voice.size(), least, typical, most, db(least), db(typical), db(most), db(0.5), bed);
    EXPECT_GT(typical, 0.25);
    EXPECT_GT(bed, 0.01);
  }

  // The sound dialog in the three themes.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.sound-settings-button')"));
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("return !!document.querySelector('.sound-settings-dialog')") == true; }, 10s));
    wait_painted(studio.control);
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    EXPECT_TRUE(x_->screenshot(output_dir() / ("panels-sound-" + theme + ".png")));
    EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the sound dialog in " << theme;
    // The file loudness fieldset lines up with the sections around it: same outer edge, same inner edge,
    // and its switch, fields and texts start at that inner edge.
    EXPECT_EQ(studio.eval(R"(
      const f = document.querySelector('.sound-settings-dialog .file-normalization');
      f.scrollIntoView({block: 'center'});
      const left = (e) => Math.round(e.getBoundingClientRect().left);
      const inner = (e) => {
        const s = getComputedStyle(e);
        return Math.round(e.getBoundingClientRect().left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft));
      };
      const rows = [f.querySelector('.file-normalization-switch'), f.querySelector('.form-field'),
                    ...f.querySelectorAll(':scope > p')];
      return [left(f) - left(f.previousElementSibling), inner(f) - inner(f.nextElementSibling),
              [...new Set(rows.map((r) => left(r) - inner(f)))]];)"),
              json::array({0, 0, json::array({0})}))
        << theme;
    wait_painted(studio.control);
    EXPECT_TRUE(x_->screenshot(output_dir() / ("panels-sound-loudness-" + theme + ".png")));
    ASSERT_TRUE(input.click({studio.control}, button("Готово")));
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
  }
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.mic-button')"));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return document.querySelector('.mic-button').dataset.micState") == "closed"; }, 20s));

  // The jingle onto F1 through its pad dialog, then F1 pressed as a key fires it.
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.media-toolbar-actions .icon-button')"));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return document.querySelectorAll('.media-item').length") == 4; }, 30s));
  ASSERT_TRUE(input.click(
      {studio.control}, "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'Джинглы')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !!document.querySelector('.cart-pad')") == true; }, 10s));
  // Each step waits for what the presenter would see before the next: the dialog, the focused search
  // field, the typed text, the one matching row, the file shown as assigned, the pad marked assigned.
  ASSERT_TRUE(input.click({studio.control}, button("Настроить F1")));
  ASSERT_TRUE(wait_until(
      [&] { return studio.eval("return !!document.querySelector('.cart-dialog .media-picker input')") == true; }, 10s))
      << studio.eval("return document.querySelector('[role=dialog]')?.textContent ?? 'no dialog'").dump();
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog .media-picker input')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "return document.activeElement === document.querySelector('.cart-dialog .media-picker "
                   "input')") == true;
      },
      10s));
  // A candidate heard first from the picker on the headphones: the 660 Hz file, on "Phones output".
  auto pad_phones = pulse_->capture("Phones_Out");
  ASSERT_TRUE(pad_phones->wait_for_frames(kRate / 2, 10s));
  const auto pad_phones_660 = [&] {
    const size_t at = pad_phones->frames();
    if (!pad_phones->wait_for_frames(at + kRate / 4, 10s)) return -1.0;
    return mono_level(channel(pad_phones->samples(), 2, 0, at, kRate / 4), 660);
  };
  ASSERT_TRUE(input.type("prelisten"));
  // The picker lists exactly one row, the file named so.
  const auto picker_lists_only = [&](const std::string& name) {
    const bool shown = wait_until(
        [&] {
          return studio.eval(
                     "const rows = document.querySelectorAll('.cart-dialog .media-picker-row'); return "
                     "rows.length === 1 && rows[0].textContent.includes(" +
                     json(name).dump() + ")") == true;
        },
        10s);
    if (!shown)
      std::fprintf(
          stderr, "picker: %s\n",
          studio.eval("return document.querySelector('.cart-dialog .media-picker').textContent").dump().c_str());
    return shown;
  };
  ASSERT_TRUE(picker_lists_only("prelisten-660"));
  ASSERT_TRUE(
      input.click({studio.control}, "document.querySelector('.cart-dialog .media-picker-row .prelisten-media')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "return !!document.querySelector('.prelisten-panel select option[value=\"Phones output\"]')") ==
               true;
      },
      15s));
  ASSERT_EQ(studio.eval(choose("document.querySelector('.prelisten-panel select')", "Phones output")), true);
  ASSERT_TRUE(wait_until([&] { return pad_phones_660() > 0.01; }, 15s)) << "the candidate is not on Phones_Out";
  // The file the pad gets is another one: picking it ends the candidate at once, the dialog staying open.
  ASSERT_TRUE(input.retype({studio.control}, "document.querySelector('.cart-dialog .media-picker input')", "jingle"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.cart-dialog .media-picker input').value") == "jingle";
      },
      10s));
  ASSERT_TRUE(picker_lists_only("jingle-1500"));
  ASSERT_TRUE(
      input.click({studio.control}, "document.querySelector('.cart-dialog .media-picker-row .media-picker-choose')"));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.cart-dialog').textContent.includes(" + json(jingle).dump() +
                           ")") == true;
      },
      10s))
      << studio.eval("return document.querySelector('.cart-dialog').textContent").dump();
  ASSERT_TRUE(wait_until([&] { return pad_phones_660() < 0.001; }, 10s))
      << "the candidate goes on playing after the pad got its file";
  EXPECT_EQ(studio.eval("return !!document.querySelector('.cart-dialog') && "
                        "!document.querySelector('.prelisten-panel')"),
            true);
  // The assignment has ended (the picker is enabled again) before the dialog is closed.
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval("return document.querySelector('.cart-dialog .media-picker input')?.disabled === false") ==
               true;
      },
      10s));
  // What the dialog and the pads show, and whether the page is still the one the pad was assigned in.
  studio.eval("window.__vzCartPage = true; return 1");
  const std::string cart_state =
      "const d = document.querySelector('.cart-dialog'); "
      "return {dialog: d ? d.querySelector('.dialog-note:last-of-type')?.textContent ?? 'open' : null, "
      "pads: [...document.querySelectorAll('.cart-pad[data-pad=F1]')].map(p => p.className + ' ' + p.textContent), "
      "samePage: !!window.__vzCartPage, active: document.activeElement?.outerHTML.slice(0, 120)}";
  EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the pad dialog";
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.cart-dialog .dialog-actions .primary')"));
  ASSERT_TRUE(wait_until([&] { return studio.eval("return !document.querySelector('.cart-dialog')") == true; }, 10s))
      << studio.eval(cart_state).dump();
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "const p = document.querySelector('.cart-pad[data-pad=F1]'); return "
                   "!!p && !p.classList.contains('unassigned')") == true;
      },
      10s))
      << studio.eval(cart_state).dump();
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  const size_t before_key = capture->frames();
  ASSERT_TRUE(input.key({studio.control}, "F1"));
  ASSERT_TRUE(capture->wait_for_frames(before_key + kRate * 3, 20s));
  {
    const auto x = capture->samples();
    double best = 0;
    for (size_t f = before_key; f + kRate / 4 <= x.size() / 2; f += kRate / 8)
      best = std::max(best, 2 * std::sqrt(tone_power(channel(x, 2, 0, f, kRate / 4), kRate, 1500)));
    std::printf("F1: jingle 1500 Hz at %.3f\n", best);
    EXPECT_GT(best, 0.03);
  }

  // Pre-listen from the row's menu while the programme plays: the presenter plays the 440 Hz track on
  // the air, then pre-listens the 660 Hz row and picks "Phones output" in the panel. The 660 Hz is then
  // on Phones_Out and nowhere on Studio_Out, the 440 Hz stays on Studio_Out and off the headphones, and
  // the pre-listen ends with the panel.
  ASSERT_TRUE(input.double_click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
  ASSERT_TRUE(wait_until([&] { return native(studio, "audio_status").value("currentPath", json()) == track; }, 15s));
  auto phones = pulse_->capture("Phones_Out");
  ASSERT_TRUE(phones->wait_for_frames(kRate / 2, 10s));
  const std::string third_row = "document.querySelectorAll('.playlist-table tbody tr')[2].querySelector('.track-cell')";
  ASSERT_TRUE(input.right_click({studio.control}, third_row));
  ASSERT_TRUE(input.click({studio.control}, button("Предпрослушать · не в эфире")));
  ASSERT_TRUE(wait_until(
      [&] {
        return studio.eval(
                   "return !!document.querySelector('.prelisten-panel select option[value=\"Phones output\"]')") ==
               true;
      },
      15s));
  ASSERT_EQ(studio.eval(choose("document.querySelector('.prelisten-panel select')", "Phones output")), true);
  ASSERT_TRUE(wait_until(
      [&] {
        const json st = native(studio, "pfl_status");
        return st.value("playing", false) &&
               studio.eval("return document.querySelector('.prelisten-panel select').value") == "Phones output";
      },
      15s));
  // The switch replays from the position on the new output: what is measured starts once the headphones
  // carry it.
  const auto phones_hear = [&](bool tone) {
    const size_t at = phones->frames();
    if (!phones->wait_for_frames(at + kRate / 4, 10s)) return false;
    const double l = mono_level(channel(phones->samples(), 2, 0, at, kRate / 4), 660);
    return tone ? l > 0.01 : l < 0.001;
  };
  ASSERT_TRUE(wait_until([&] { return phones_hear(true); }, 15s)) << "no pre-listen on Phones_Out";
  const size_t studio_from = capture->frames(), phones_from = phones->frames();
  ASSERT_TRUE(capture->wait_for_frames(studio_from + kRate * 2, 10s));
  ASSERT_TRUE(phones->wait_for_frames(phones_from + kRate * 2, 10s));
  {
    const auto st = capture->samples(), ph = phones->samples();
    // What should be heard is read where it is heard, what should not be heard at its loudest.
    const double pfl_phones = median(quarters(ph, phones_from, kRate * 2, 660)),
                 pfl_studio = loudest(quarters(st, studio_from, kRate * 2, 660));
    const double air_studio = median(quarters(st, studio_from, kRate * 2, 440)),
                 air_phones = loudest(quarters(ph, phones_from, kRate * 2, 440));
    std::printf(
        "pre-listen 660 Hz: Phones_Out %.4f (%.1f dBFS), Studio_Out %.6f (%.1f dBFS); programme 440 Hz: "
        "Studio_Out %.4f (%.1f dBFS), Phones_Out %.6f (%.1f dBFS)\n",
        pfl_phones, db(pfl_phones), pfl_studio, db(pfl_studio), air_studio, db(air_studio), air_phones, db(air_phones));
    EXPECT_GT(pfl_phones, 0.02);
    EXPECT_LT(pfl_studio, 0.001);
    EXPECT_GT(air_studio, 0.02);
    EXPECT_LT(air_phones, 0.001);
  }
  EXPECT_TRUE(x_->screenshot(output_dir() / "panels-prelisten.png"));
  ASSERT_TRUE(input.click({studio.control}, button("Остановить предпрослушивание")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.prelisten-panel')") == true; }, 10s));
  ASSERT_TRUE(wait_until([&] { return phones_hear(false); }, 10s)) << "the pre-listen goes on after its panel closed";
  {
    const size_t from = phones->frames();
    ASSERT_TRUE(phones->wait_for_frames(from + kRate / 2, 10s));
    const auto ph = phones->samples();
    const double after = mono_level(channel(ph, 2, 0, from, kRate / 2), 660);
    std::printf("pre-listen closed: Phones_Out 660 Hz %.6f\n", after);
    EXPECT_LT(after, 0.001);
  }

  // The transition editor from the on-air panel (the playing track and the next), in the three themes.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(input.click({studio.control}, button("Переход A/B")));
    // Shown once both clips have drawn their waveforms (some pixel of each canvas painted).
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval(
                     "const c = [...document.querySelectorAll('.transition-editor-dialog canvas')]; return "
                     "c.length === 2 && c.every(e => e.width > 0 && e.getContext('2d').getImageData(0, 0, "
                     "e.width, e.height).data.some((v, i) => i % 4 === 3 && v > 0))") == true;
        },
        15s));
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    EXPECT_TRUE(x_->screenshot(output_dir() / ("panels-transition-" + theme + ".png")));
    EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the transition editor in " << theme;
    ASSERT_TRUE(input.click({studio.control},
                            "[...document.querySelectorAll('.transition-editor-dialog button')].find(b => "
                            "b.textContent.trim() === 'Отмена')"));
    ASSERT_TRUE(wait_until(
        [&] { return studio.eval("return !document.querySelector('.transition-editor-dialog')") == true; }, 10s));
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
  }

  // The cue editor from the first row's menu, in the three themes.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(input.right_click({studio.control}, "document.querySelector('.playlist-table tbody tr .track-cell')"));
    ASSERT_TRUE(input.click({studio.control}, button("Вход и выход на диаграмме…")));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval(
                     "const c = [...document.querySelectorAll('.cue-editor-dialog canvas')]; return "
                     "c.length > 0 && c.every(e => e.width > 0 && e.getContext('2d').getImageData(0, 0, "
                     "e.width, e.height).data.some((v, i) => i % 4 === 3 && v > 0))") == true;
        },
        15s));
    const std::string theme = studio.eval("return document.querySelector('.studio-shell').dataset.palette");
    EXPECT_TRUE(x_->screenshot(output_dir() / ("panels-cue-" + theme + ".png")));
    EXPECT_EQ(dialog_faults(studio.control), std::vector<std::string>()) << "the cue editor in " << theme;
    ASSERT_TRUE(input.click({studio.control},
                            "[...document.querySelectorAll('.cue-editor-dialog button')].find(b => "
                            "b.textContent.trim() === 'Отмена')"));
    ASSERT_TRUE(
        wait_until([&] { return studio.eval("return !document.querySelector('.cue-editor-dialog')") == true; }, 10s));
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.theme-button')"));
  }
  // LIVE with the server gone: the connection notice with the mapped error and "Настройки LIVE" (which
  // opens the settings and puts the notice away), in the three themes.
  icecast.stop();
  ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.live-button')"));
  const char* kNotice =
      "const n = document.querySelector('.studio-notices .live-connection-notice'); return !!n && "
      "n.querySelector('span').textContent.length > 0 && [...n.querySelectorAll('button')].some(b => "
      "b.textContent.trim() === 'Настройки LIVE')";
  ASSERT_TRUE(wait_until(
      [&] {
        if (studio.eval("return !!document.querySelector('.live-confirm-dialog')") == true)
          input.click({studio.control}, button("Начать эфир"));
        return studio.eval(kNotice) == true;
      },
      60s))
      << native(studio, "broadcast_status").dump();
  std::printf("LIVE connection notice: %s (the server's error: %s)\n",
              studio.eval("return document.querySelector('.live-connection-notice span').textContent").dump().c_str(),
              native(studio, "broadcast_status").value("lastError", json()).dump().c_str());
  EXPECT_EQ(pictured("live-connection-notice", kNotice), (std::set<std::string>{"light", "warm", "dark"}));
  ASSERT_TRUE(input.click({studio.control},
                          "[...document.querySelectorAll('.live-connection-notice button')].find(b => "
                          "b.textContent.trim() === 'Настройки LIVE')"));
  EXPECT_TRUE(
      wait_until([&] { return studio.eval("return !!document.querySelector('.live-settings-dialog')") == true; }, 10s));
  EXPECT_EQ(studio.eval("return !document.querySelector('.live-connection-notice')"), true);
  ASSERT_TRUE(input.click({studio.control}, button("Отмена")));
  ASSERT_TRUE(
      wait_until([&] { return studio.eval("return !document.querySelector('.live-settings-dialog')") == true; }, 10s));
  // A LIVE still trying again is stopped by its button; a failed one is left as it is.
  const std::string tried = native(studio, "broadcast_status").value("state", "");
  if (tried != "idle" && tried != "failed") {
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.live-button')"));
  }
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string st = native(studio, "broadcast_status").value("state", "");
        return st == "idle" || st == "failed";
      },
      20s));
}

// Local Unix milliseconds of a wall-clock time on 2026-12-16 in this process's time zone (the program's).
int64_t local_ms(int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm)) * 1000;
}

// The windows of 100 ms in which a tone starts (rises above `threshold` after a window below it).
std::vector<size_t> onsets(const std::vector<float>& stereo, size_t from, double frequency, double threshold) {
  std::vector<size_t> at;
  bool on = false;
  for (size_t f = from; f + kRate / 10 <= stereo.size() / 2; f += kRate / 10) {
    const bool now = mono_level(channel(stereo, 2, 0, f, kRate / 10), frequency) > threshold;
    if (now && !on) at.push_back(f);
    on = now;
  }
  return at;
}

// A schedule task due at a set minute of the studio clock (a test setting starts the clock at a chosen
// moment) plays its jingle once; the studio restarted within that minute does not play it again, and a
// reminder due at the next minute still runs after the restart.
TEST_F(PanelsTest, ScheduledJingleOncePerMinuteAcrossARestart) {
  Profile profile;
  const auto jingle = (profile.root / "jingle-1200.wav").string();
  write_wav(jingle, tone(1200, 3.0, kRate, 2, 0.5f), 2, kRate);
  const json media = {
      {"id", "media-jingle"},   {"path", jingle},     {"nativePath", jingle}, {"title", "Top of the hour"},
      {"artist", "Station"},    {"durationMs", 3000}, {"codec", "wav"},       {"kind", "jingle"},
      {"analysisState", "done"}};
  const json project = {{"version", 2},
                        {"savedAt", "2026-12-16T06:00:00.000Z"},
                        {"stationName", ""},
                        {"playlist", json::array()},
                        {"schedule",
                         {{{"id", "task-jingle"},
                           {"title", "Позывной часа"},
                           {"enabled", true},
                           {"time", "10:00"},
                           {"days", "date"},
                           {"date", "2026-12-16"},
                           {"action", "jingle"},
                           {"targetId", "cart-f1"}},
                          {{"id", "task-reminder"},
                           {"title", "Эфир скоро"},
                           {"enabled", true},
                           {"time", "10:01"},
                           {"days", "date"},
                           {"date", "2026-12-16"},
                           {"action", "live-reminder"}}}},
                        {"cartPads",
                         {{{"id", "cart-f1"},
                           {"key", "F1"},
                           {"name", "Позывной"},
                           {"duckingDb", -10},
                           {"fadeInMs", 0},
                           {"fadeOutMs", 0},
                           {"duckAttackMs", 400},
                           {"duckReleaseMs", 700},
                           {"stopOthers", false},
                           {"media", media}}}},
                        {"mediaLibrary", {media}}};
  const auto project_file = profile.root / "hour.vlvcstudio";
  std::ofstream(project_file) << project.dump(2);
  const auto answers = profile.root / "file-dialog-answers.jsonl";
  std::ofstream(answers) << json::array({project_file.string()}).dump() << "\n";

  auto env = pulse_->client_env();
  env["VZ_FILE_DIALOG_ANSWERS"] = answers.string();
  env["VZ_MESSAGE_BOX_ANSWER"] = "ok";
  DesktopInput input(x_->display());
  auto capture = pulse_->capture("Studio_Out");
  ASSERT_TRUE(capture->wait_for_frames(kRate / 2, 10s));
  const auto log_entries = [](Studio& s) {
    return s.eval("return JSON.parse(localStorage.getItem('velvicast-studio-schedule-log-v1') || '[]')");
  };
  const auto studio_clock = [](Studio& s) {
    return s.eval("return Date.now() + (window.__VLVC_SHELL__.clockOffsetMs || 0)").get<int64_t>();
  };

  // First run: the clock starts at 09:59:40; the presenter opens the project with the schedule.
  {
    env["VZ_STUDIO_CLOCK_START_MS"] = std::to_string(local_ms(9, 59, 40));
    Studio studio;
    ASSERT_TRUE(studio.start(*x_, profile, "schedule-1", env));
    ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
    ASSERT_TRUE(wait_until([&] { return x_->window_viewable(kMainTitle); }, 30s));
    studio.eval(std::string(kMarkOldPage) +
                "localStorage.setItem('vlvc-ui-language', 'ru'); setTimeout(() => location.reload(), 50); return 1");
    ASSERT_TRUE(wait_until([&] { return new_page(studio.control) && studio.ready(); }, 60s));
    if (wait_until([&] { return studio.eval("return !!document.querySelector('[role=dialog]')") == true; }, 2s)) {
      ASSERT_TRUE(input.click({studio.control}, button("Пока просто посмотреть студию")));
    }
    // The whole screen's width, where the main menu is laid out in full.
    ASSERT_TRUE(x_->resize_window(kMainTitle, 1600, 1000));
    ASSERT_TRUE(wait_until([&] { return studio.eval("return window.innerWidth") == 1600; }, 5s));
    ASSERT_TRUE(input.open_menu({studio.control}, "Файл"));
    ASSERT_TRUE(input.click({studio.control}, button("Открыть проект…")));
    ASSERT_TRUE(
        input.click({studio.control},
                    "[...document.querySelectorAll('.media-tabs button')].find(b => b.textContent === 'Джинглы')"));
    ASSERT_TRUE(wait_until(
        [&] {
          return studio.eval(
                     "const p = document.querySelector('.cart-pad[data-pad=F1]'); return !!p && "
                     "!p.classList.contains('unassigned')") == true;
        },
        20s))
        << studio.eval(
               "return document.title + ' | ' + (document.querySelector('.cart-grid')?.textContent ?? 'no pads') "
               "+ ' | ' + (document.querySelector('[role=alert]')?.textContent ?? '')");
    const int64_t opened_at = studio_clock(studio);
    ASSERT_LT(opened_at, local_ms(10, 0, 0)) << "the project opened after the minute began";
    const size_t opened_frame = capture->frames();
    // Due at 10:00:00 of the studio clock; the jingle lasts 3 s.
    ASSERT_TRUE(wait_until([&] { return log_entries(studio).size() == 1; }, 40s)) << log_entries(studio).dump();
    const json entry = log_entries(studio)[0];
    std::printf("schedule log: %s\n", entry.dump().c_str());
    EXPECT_EQ(entry["result"], "started");
    EXPECT_EQ(entry["executionKey"], "task-jingle:2026-12-16:10:00");
    EXPECT_TRUE(wait_until(
        [&] {
          return studio.eval("return document.querySelector('.schedule-toast')?.textContent ?? ''")
                     .get<std::string>()
                     .find("Проигран назначенный джингл F1") != std::string::npos;
        },
        5s));
    EXPECT_TRUE(x_->screenshot(output_dir() / "panels-schedule-toast.png"));
    // The play is logged under the pad's key, and the report shows it so.
    const char* kPlaySource =
        "return JSON.parse(localStorage.getItem('velvicast-studio-playout-log-v1') || '[]')[0]?.source ?? ''";
    EXPECT_TRUE(wait_until([&] { return studio.eval(kPlaySource) == "Расписание · F1"; }, 5s))
        << studio.eval(kPlaySource).dump();
    ASSERT_TRUE(input.click({studio.control}, "document.querySelector('.tool-rail button[title=\"Стат.\"]')"));
    const char* kReportLines =
        "return [...document.querySelectorAll('.report-list li')].map(l => l.innerText).join(' | ')";
    EXPECT_TRUE(wait_until(
        [&] { return studio.eval(kReportLines).get<std::string>().find("Расписание · F1") != std::string::npos; }, 5s))
        << studio.eval(kReportLines).dump();
    std::printf("report: %s\n", studio.eval(kReportLines).dump().c_str());
    ASSERT_TRUE(input.click({studio.control}, button("Готово")));
    const size_t logged_frame = capture->frames();
    ASSERT_TRUE(capture->wait_for_frames(logged_frame + kRate * 5, 15s));
    const auto x = capture->samples();
    const auto starts = onsets(x, opened_frame, 1200, 0.02);
    ASSERT_EQ(starts.size(), 1u);
    const double began = double(opened_at - local_ms(10, 0, 0)) / 1000 + double(starts[0] - opened_frame) / kRate;
    std::printf("scheduled jingle: 1200 Hz began %.2f s after 10:00:00 of the studio clock, level %.4f (%.1f dBFS)\n",
                began, mono_level(channel(x, 2, 0, starts[0] + kRate / 2, kRate), 1200),
                db(mono_level(channel(x, 2, 0, starts[0] + kRate / 2, kRate), 1200)));
    EXPECT_GT(began, -0.2);
    EXPECT_LT(began, 3.0);
    studio.child.stop();
  }

  // Second run within the same minute: 10:00:30 (a start on a loaded machine may take 20 s). The jingle's key is in the stored log, so it does not
  // play; the reminder at 10:01 runs.
  {
    env["VZ_STUDIO_CLOCK_START_MS"] = std::to_string(local_ms(10, 0, 30));
    Studio studio;
    const size_t restart_frame = capture->frames();
    ASSERT_TRUE(studio.start(*x_, profile, "schedule-2", env));
    ASSERT_TRUE(wait_until([&] { return studio.ready(); }, 60s));
    const int64_t ready_at = studio_clock(studio);
    std::printf("restarted: the studio clock read %.1f s past 10:00 when the page was ready\n",
                double(ready_at - local_ms(10, 0, 0)) / 1000);
    ASSERT_LT(ready_at, local_ms(10, 1, 0)) << "the restart took longer than the minute";
    ASSERT_TRUE(wait_until([&] { return log_entries(studio).size() == 2; }, 45s)) << log_entries(studio).dump();
    const json log = log_entries(studio);
    std::printf("schedule log after the restart: %s | %s\n", log[0]["executionKey"].dump().c_str(),
                log[1]["executionKey"].dump().c_str());
    EXPECT_EQ(log[0]["executionKey"], "task-reminder:2026-12-16:10:01");
    EXPECT_EQ(log[0]["result"], "reminder");
    EXPECT_EQ(log[1]["executionKey"], "task-jingle:2026-12-16:10:00");
    const auto x = capture->samples();
    const auto again = onsets(x, restart_frame, 1200, 0.02);
    std::printf("after the restart: %zu jingle starts on Studio_Out\n", again.size());
    EXPECT_TRUE(again.empty());
    studio.child.stop();
  }
}

}  // namespace
}  // namespace vz::test
