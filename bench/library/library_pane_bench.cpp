// The media pane with a large catalog in the real web view under Xvfb: the first paint of its rows after
// the page loads the stored catalog, one search keystroke (a real key event) until the narrowed list is
// painted, and one scroll until the rows at the new place are painted; with the rows in the document
// counted each time. A catalog of 500 items measured in the same run is the reference for the ratios.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop_session.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vz::test::Child;
using vz::test::ControlClient;
using vz::test::Profile;
using vz::test::XServer;

constexpr const char* kMainTitle = "Velvicast Zodudu 1.0 Beta";

// Stores a catalog of `n` analysed items and reloads the page so that it reads the catalog at start.
const char* kStoreCatalog = R"(
  const n = N;
  const media = [];
  for (let i = 0; i < n; i++) {
    media.push({
      id: 'native-bench-' + i, path: '/bench/music/file' + i + '.mp3', nativePath: '/bench/music/file' + i + '.mp3',
      title: 'Track ' + String(i).padStart(6, '0'), artist: 'Artist ' + (i % 997), album: 'Album ' + (i % 211),
      durationMs: 120000 + (i % 180) * 1000, codec: 'MP3', kind: 'music', analysisState: 'ready', analysisVersion: 5,
      sourceBitrateKbps: 192, bpm: 90 + (i % 60), bpmSource: 'analysis', waveformPeaks: new Array(96).fill(40),
      audibleStartMs: 0, audibleEndMs: 110000, suggestedFadeInMs: 120, suggestedFadeOutMs: 700, suggestedOverlapMs: 900,
    });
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
  localStorage.setItem('vlvc-onboarding-v1', 'complete');
  setTimeout(() => location.reload(), 50);
  return true;)";

// Milliseconds from the page's start to the frame in which the first rows of the pane are painted.
const char* kFirstRows = R"(
  while (!document.querySelector('.media-item')) await new Promise(r => requestAnimationFrame(r));
  await new Promise(r => requestAnimationFrame(r));
  return { ms: performance.now(), rows: document.querySelectorAll('.media-item').length,
           status: document.querySelector('.scan-summary small').textContent };)";

// Waits until the page has drawn frames without a long gap for 2.5 s (the start-up check of the files
// and the catalog's autosave are over); false after 25 s.
const char* kIdle = R"(
  const end = performance.now() + 25000;
  let last = performance.now(), quietSince = last;
  while (performance.now() < end) {
    await new Promise(r => requestAnimationFrame(r));
    const now = performance.now();
    if (now - last > 50) quietSince = now;
    last = now;
    if (now - quietSince > 2500) return true;
  }
  return false;)";

// Marks the key press and the paint after the list changed.
const char* kArmKey = R"(
  const list = document.querySelector('.media-list');
  window.__key = {};
  document.addEventListener('keydown', () => { window.__key.down = performance.now(); }, { capture: true, once: true });
  const seen = new MutationObserver(() => {
    seen.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__key.painted = performance.now();
      window.__key.rows = document.querySelectorAll('.media-item').length;
    }));
  });
  seen.observe(list, { childList: true, subtree: true, characterData: true });
  const input = document.querySelector('.media-search-row input');
  input.focus();
  const b = input.getBoundingClientRect();
  return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];)";

const char* kScroll = R"(
  const list = document.querySelector('.media-list');
  const t0 = performance.now();
  const changed = new Promise(resolve => {
    const seen = new MutationObserver(() => { seen.disconnect(); resolve(); });
    seen.observe(list, { childList: true, subtree: true });
  });
  list.scrollTop = list.scrollHeight / 2;
  list.dispatchEvent(new Event('scroll'));
  await changed;
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return { ms: performance.now() - t0, rows: document.querySelectorAll('.media-item').length,
           first: document.querySelector('.media-item .media-copy strong').textContent };)";

struct Figures {
  double paint_ms = 0, key_ms = 0, scroll_ms = 0;
  int paint_rows = 0, key_rows = 0, scroll_rows = 0;
};

bool run(const std::vector<std::string>& argv, const std::string& display) {
  Child c = vz::test::spawn(argv, {{"DISPLAY", display}});
  auto code = c.wait_exit(30s);
  if (!code) c.stop();
  return code && *code == 0;
}

std::string window_id(const std::string& display) {
  const auto out = std::filesystem::temp_directory_path() / "vz-bench-xdo.txt";
  Child c = vz::test::spawn({"xdotool", "search", "--name", std::string("^") + kMainTitle + "$"},
                            {{"DISPLAY", display}}, out);
  c.wait_exit(10s);
  std::ifstream in(out);
  std::string wid;
  std::getline(in, wid);
  return wid;
}

bool measure(XServer& x, int items, Figures& f) {
  Profile profile;
  const auto socket = profile.root / "bench.sock";
  Child child =
      vz::test::spawn({vz::test::program_path()}, profile.env(x.display(), socket), profile.root / "bench.log");
  ControlClient control;
  if (!control.connect(socket, 30s)) return false;
  auto eval = [&](const std::string& body) { return control.eval("main", body); };
  if (!vz::test::wait_until(
          [&] {
            try {
              return eval("return !!document.querySelector('.media-pane')") == true;
            } catch (...) {
              return false;
            }
          },
          60s))
    return false;
  std::string store = kStoreCatalog;
  store.replace(store.find("N;"), 1, std::to_string(items));
  eval(store);
  std::this_thread::sleep_for(300ms);
  json first;
  if (!vz::test::wait_until(
          [&] {
            try {
              first = eval(kFirstRows);
              return first.is_object();
            } catch (...) {
              return false;
            }
          },
          60s))
    return false;
  f.paint_ms = first["ms"].get<double>();
  f.paint_rows = first["rows"].get<int>();
  if (!vz::test::wait_until([&] { return eval(kIdle) == true; }, 120s)) return false;

  const json at = eval(kArmKey);
  const std::string wid = window_id(x.display());
  if (wid.empty() || !run({"xdotool", "mousemove", "--window", wid, std::to_string(at[0].get<int>()),
                           std::to_string(at[1].get<int>()), "click", "1"},
                          x.display()))
    return false;
  if (!run({"xdotool", "type", "7"}, x.display())) return false;
  json key;
  if (!vz::test::wait_until(
          [&] {
            key = eval("return window.__key");
            return key.contains("painted");
          },
          20s))
    return false;
  f.key_ms = key["painted"].get<double>() - key["down"].get<double>();
  f.key_rows = key["rows"].get<int>();
  eval(
      "const i = document.querySelector('.media-search-row input'); "
      "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(i, ''); "
      "i.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  if (!vz::test::wait_until([&] { return eval(kIdle) == true; }, 120s)) return false;
  const json scrolled = eval(kScroll);
  f.scroll_ms = scrolled["ms"].get<double>();
  f.scroll_rows = scrolled["rows"].get<int>();
  std::printf(
      "%6d items: first rows painted %.0f ms after the page started (%d rows, %s); search key %.1f ms "
      "(%d rows); scroll %.1f ms (%d rows, first %s)\n",
      items, f.paint_ms, f.paint_rows, first["status"].get<std::string>().c_str(), f.key_ms, f.key_rows, f.scroll_ms,
      f.scroll_rows, scrolled["first"].get<std::string>().c_str());
  child.stop();
  return true;
}

double arg(int argc, char** argv, const char* name, double fallback) {
  const std::string prefix = std::string(name) + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atof(argv[i] + prefix.size());
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const double max_paint = arg(argc, argv, "--max-paint-ratio", 200);
  const double max_step = arg(argc, argv, "--max-step-ratio", 50);
  const int max_rows = static_cast<int>(arg(argc, argv, "--max-rows", 60));
  XServer x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Figures reference, large;
  if (!measure(x, 500, reference) || !measure(x, 50'000, large)) {
    std::fprintf(stderr, "a measurement did not finish\n");
    return 1;
  }
  const double paint_ratio = large.paint_ms / reference.paint_ms;
  const double key_ratio = large.key_ms / reference.key_ms;
  const double scroll_ratio = large.scroll_ms / reference.scroll_ms;
  std::printf("ratios 50,000 / 500 items: first paint %.2f, search key %.2f, scroll %.2f\n", paint_ratio, key_ratio,
              scroll_ratio);
  const int most_rows = std::max({large.paint_rows, large.key_rows, large.scroll_rows});
  std::printf("rows in the document with 50,000 items: at most %d\n", most_rows);
  const bool ok = std::isfinite(paint_ratio) && std::isfinite(key_ratio) && std::isfinite(scroll_ratio) &&
                  paint_ratio <= max_paint && key_ratio <= max_step && scroll_ratio <= max_step &&
                  most_rows <= max_rows;
  std::printf("%s\n", ok ? "RATIOS OK" : "RATIOS OUT OF BOUNDS");
  return ok ? 0 : 1;
}
