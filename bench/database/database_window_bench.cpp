// The database window with a large catalog in the real web views under Xvfb: opened with a click on the
// main window's media pane, the moment the main window hears the window's "ready" and the first paint of
// its table (the whole snapshot carried over the window events), both from the click; one filter
// keystroke (the field's value and its input event, as a key delivers them) until the narrowed table is
// painted, and one sort chosen in its field until the re-ordered table is painted; with the drawn rows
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
constexpr const char* kDatabaseTitle = "Velvicast Zodudu 1.0.0 · Музыкальная база";

// Stores a catalog of `n` analysed items and reloads the page so that it reads the catalog at start.
const char* kStoreCatalog = R"(
  const n = N;
  const media = [];
  for (let i = 0; i < n; i++) {
    media.push({
      id: 'native-bench-' + i, path: '/bench/music/file' + i + '.mp3', nativePath: '/bench/music/file' + i + '.mp3',
      title: 'Трек ' + String(i).padStart(6, '0'), artist: (i % 2 ? 'Исполнитель ' : 'Artist ') + (i % 997),
      album: 'Album ' + (i % 211), durationMs: 120000 + (i % 180) * 1000, codec: 'MP3', kind: 'music',
      analysisState: 'ready', analysisVersion: 5, sourceBitrateKbps: 192, bpm: 90 + (i % 60), bpmSource: 'analysis',
      lufs: -14 - (i % 10), truePeakDb: -1, playCount: i % 13, tags: i % 5 ? [] : ['Хит'],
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
  localStorage.setItem('vlvc-catalog-auto-scan-v1', 'false');
  setTimeout(() => location.reload(), 50);
  return true;)";

// The media pane lists the stored catalog (the files do not exist, so the missing-file check marks them).
const char* kPaneLoaded = R"(
  return document.querySelectorAll('.media-item').length > 0 && !!document.querySelector('.scan-summary small'); )";

// The database window's page: milliseconds from its start to the frame with the table's rows painted.
const char* kTablePainted = R"(
  while (!document.querySelector('.music-database-table tbody tr[data-id]')) await new Promise(r => requestAnimationFrame(r));
  await new Promise(r => requestAnimationFrame(r));
  return { ms: performance.now(), rows: document.querySelectorAll('.music-database-table tbody tr[data-id]').length,
           shown: document.querySelector('[data-testid=music-database-count]').textContent };)";

const char* kIdle = R"(
  const end = performance.now() + 25000;
  let last = performance.now(), quietSince = last;
  while (performance.now() < end) {
    await new Promise(r => requestAnimationFrame(r));
    const now = performance.now();
    if (now - last > 50) quietSince = now;
    last = now;
    if (now - quietSince > 2000) return true;
  }
  return false;)";

// One change of a field of the table's toolbar as the page receives it from a key (the value set, then
// the event React listens to), timed until the changed table is painted.
const char* kStep = R"(
  const table = document.querySelector('.music-database-table tbody');
  const painted = new Promise(resolve => {
    const seen = new MutationObserver(() => {
      seen.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
    });
    seen.observe(table, { childList: true, subtree: true, characterData: true });
  });
  const el = document.querySelector(SELECTOR);
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  const t0 = performance.now();
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, VALUE);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  const at = await painted;
  return { ms: at - t0, rows: document.querySelectorAll('.music-database-table tbody tr[data-id]').length,
           first: document.querySelector('.music-database-table tbody tr[data-id] .name-cell')?.textContent ?? '' };)";

// Notes, in the main window's page, the click that opens the window and the first "ready" it hears.
const char* kWatchReady = R"(
  window.__benchClickAt = 0;
  window.__benchReadyAt = 0;
  addEventListener('click', () => { window.__benchClickAt = performance.now(); }, { capture: true, once: true });
  const deliver = window.__vlvcShellEvent;
  window.__vlvcShellEvent = (event, payload, source) => {
    if (event === 'studio-database-ready' && !window.__benchReadyAt) window.__benchReadyAt = performance.now();
    return deliver(event, payload, source);
  };
  return true;)";

struct Figures {
  double ready_ms = 0, paint_ms = 0, key_ms = 0, sort_ms = 0;
  int paint_rows = 0, key_rows = 0, sort_rows = 0;
};

bool run(const std::vector<std::string>& argv, const std::string& display) {
  Child c = vz::test::spawn(argv, {{"DISPLAY", display}});
  auto code = c.wait_exit(30s);
  if (!code) c.stop();
  return code && *code == 0;
}

std::string window_id(const std::string& display, const std::string& title) {
  const auto out = std::filesystem::temp_directory_path() / "vz-bench-db-xdo.txt";
  Child c =
      vz::test::spawn({"xdotool", "search", "--name", std::string("^") + title + "$"}, {{"DISPLAY", display}}, out);
  c.wait_exit(10s);
  std::ifstream in(out);
  std::string wid;
  std::getline(in, wid);
  return wid;
}

std::string with(std::string text, const std::string& key, const std::string& value) {
  text.replace(text.find(key), key.size(), value);
  return text;
}

bool step(ControlClient& control, const std::string& selector, const std::string& value, json& out) {
  out = control.eval("database", with(with(kStep, "SELECTOR", json(selector).dump()), "VALUE", json(value).dump()));
  return out.is_object();
}

bool measure(XServer& x, int items, Figures& f) {
  Profile profile;
  const auto socket = profile.root / "bench.sock";
  Child child =
      vz::test::spawn({vz::test::program_path()}, profile.env(x.display(), socket), profile.root / "bench.log");
  ControlClient control;
  if (!control.connect(socket, 30s)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  auto eval = [&](const std::string& body) { return control.eval("main", body); };
  auto try_eval = [&](const std::string& body) {
    try {
      return eval(body) == true;
    } catch (...) {
      return false;
    }
  };
  if (!vz::test::wait_until([&] { return try_eval("return !!document.querySelector('.media-pane')"); }, 60s)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  eval(with(kStoreCatalog, "N;", std::to_string(items) + ";"));
  std::this_thread::sleep_for(300ms);
  if (!vz::test::wait_until([&] { return try_eval(kPaneLoaded); }, 120s)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  if (!vz::test::wait_until([&] { return eval(kIdle) == true; }, 120s)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }

  // The window opened with a real click on the media pane's button.
  const json at = eval(
      "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Управление "
      "музыкальной базой' || b.textContent.trim() === 'Manage music library'); const r = b.getBoundingClientRect(); "
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  std::string main_wid;
  vz::test::wait_until([&] { return !(main_wid = window_id(x.display(), kMainTitle)).empty(); }, 20s);
  if (eval(kWatchReady) != true || main_wid.empty() ||
      !run({"xdotool", "mousemove", "--window", main_wid, std::to_string(at[0].get<int>()),
            std::to_string(at[1].get<int>()), "click", "1"},
           x.display())) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  json first;
  if (!vz::test::wait_until(
          [&] {
            try {
              first = control.eval("database", kTablePainted);
              return first.is_object();
            } catch (...) {
              return false;
            }
          },
          120s)) {
    std::fprintf(
        stderr, "the table was not painted; the main window says: %s\n",
        eval("const e = document.querySelector('.database-main-error'); return e ? e.textContent : ''").dump().c_str());
    return false;
  }
  // Both pages' clocks as wall time, so the paint counts from the click in the main window.
  const json main_clock =
      eval("return [performance.timeOrigin, window.__benchClickAt, window.__benchReadyAt, performance.now()]");
  const double db_origin = control.eval("database", "return performance.timeOrigin").get<double>();
  const double clicked = main_clock[0].get<double>() + main_clock[1].get<double>();
  if (main_clock[1].get<double>() <= 0 || main_clock[2].get<double>() <= 0) {
    std::fprintf(stderr, "the click or the ready was not seen in the main window: %s\n", main_clock.dump().c_str());
    return false;
  }
  f.ready_ms = main_clock[2].get<double>() - main_clock[1].get<double>();
  f.paint_ms = db_origin + first["ms"].get<double>() - clicked;
  f.paint_rows = first["rows"].get<int>();
  if (!vz::test::wait_until([&] { return control.eval("database", kIdle) == true; }, 120s)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }

  json key;
  if (!step(control, ".music-database input[type=search]", "7", key)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  f.key_ms = key["ms"].get<double>();
  f.key_rows = key["rows"].get<int>();
  json cleared;
  if (!step(control, ".music-database input[type=search]", "", cleared)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  std::this_thread::sleep_for(500ms);
  if (!vz::test::wait_until([&] { return control.eval("database", kIdle) == true; }, 120s)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }

  // The sort field, two tabs after the search field: "По исполнителю" → "По названию" with one key.
  json sort;
  if (!step(control, ".music-database-search select:last-of-type", "title", sort)) {
    std::fprintf(stderr, "step failed at line %d\n", __LINE__);
    return false;
  }
  f.sort_ms = sort["ms"].get<double>();
  f.sort_rows = sort["rows"].get<int>();
  std::printf(
      "%6d items: ready heard %.0f ms and table painted %.0f ms after the click (%d rows drawn, %s); filter key "
      "%.1f ms (%d rows drawn); sort %.1f ms (%d rows drawn, first %s)\n",
      items, f.ready_ms, f.paint_ms, f.paint_rows, first["shown"].get<std::string>().c_str(), f.key_ms, f.key_rows,
      f.sort_ms, f.sort_rows, sort["first"].get<std::string>().c_str());
  std::fflush(stdout);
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
  const double max_step = arg(argc, argv, "--max-step-ratio", 200);
  const int max_rows = static_cast<int>(arg(argc, argv, "--max-rows", 80));
  XServer x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Figures reference, large;
  const int items = static_cast<int>(arg(argc, argv, "--items", 50'000));
  // A run that fails on its way (a window not yet mapped for xdotool, a click that went nowhere) is run
  // once more from a fresh studio before the benchmark gives up.
  const auto measured = [&](int n, Figures& f) { return measure(x, n, f) || measure(x, n, f); };
  if (!measured(500, reference) || !measured(items, large)) {
    std::fprintf(stderr, "a measurement did not finish\n");
    return 1;
  }
  const double ready_ratio = large.ready_ms / reference.ready_ms;
  const double paint_ratio = large.paint_ms / reference.paint_ms;
  const double key_ratio = large.key_ms / reference.key_ms;
  const double sort_ratio = large.sort_ms / reference.sort_ms;
  std::printf("ratios %d / 500 items: ready %.2f, table first paint %.2f, filter key %.2f, sort %.2f\n", items,
              ready_ratio, paint_ratio, key_ratio, sort_ratio);
  const int most_rows = std::max({large.paint_rows, large.key_rows, large.sort_rows});
  std::printf("rows drawn with %d items: at most %d\n", items, most_rows);
  const bool ok = std::isfinite(ready_ratio) && std::isfinite(paint_ratio) && std::isfinite(key_ratio) &&
                  std::isfinite(sort_ratio) && ready_ratio <= max_paint && paint_ratio <= max_paint &&
                  key_ratio <= max_step && sort_ratio <= max_step && most_rows <= max_rows;
  std::printf("%s\n", ok ? "RATIOS OK" : "RATIOS OUT OF BOUNDS");
  return ok ? 0 : 1;
}
