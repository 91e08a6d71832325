// The database window with a large catalog in the real web views under Xvfb: opened with a click on the
// main window's media pane, the moment the main window hears the window's "ready" and the first paint of
// its table (the whole snapshot carried over the window events), both from the click; one filter
// keystroke (the field's value and its input event, as a key delivers them) until the narrowed table is
// painted, and one sort chosen in its field until the re-ordered table is painted; with the drawn rows
// counted each time. A catalog of 500 items measured in the same run is the reference for the ratios.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "../support/studio_bench.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vz::bench::arg;
using vz::bench::step_failed;
using vz::bench::Studio;
using vz::bench::with;
using vz::test::XServer;

constexpr const char* kMainTitle = "Velvicast Zodudu 1.0 Beta";
constexpr const char* kDatabaseTitle = "Velvicast Zodudu 1.0.0 · Музыкальная база";

// The fields of stored item `i` (a mixed-script catalog, as a Russian station's is).
const char* kItemFields = R"(
      id: 'native-bench-' + i, path: '/bench/music/file' + i + '.mp3', nativePath: '/bench/music/file' + i + '.mp3',
      title: 'Трек ' + String(i).padStart(6, '0'), artist: (i % 2 ? 'Исполнитель ' : 'Artist ') + (i % 997),
      album: 'Album ' + (i % 211), durationMs: 120000 + (i % 180) * 1000, codec: 'MP3', kind: 'music',
      analysisState: 'ready', analysisVersion: 5, sourceBitrateKbps: 192, bpm: 90 + (i % 60), bpmSource: 'analysis',
      lufs: -14 - (i % 10), truePeakDb: -1, playCount: i % 13, tags: i % 5 ? [] : ['Хит'],)";

// The media pane lists the stored catalog (the files do not exist, so the missing-file check marks them).
const char* kPaneLoaded = R"(
  return document.querySelectorAll('.media-item').length > 0 && !!document.querySelector('.scan-summary small'); )";

// The database window's page: milliseconds from its start to the frame with the table's rows painted.
const char* kTablePainted = R"(
  while (!document.querySelector('.music-database-table tbody tr[data-id]')) await new Promise(r => requestAnimationFrame(r));
  await new Promise(r => requestAnimationFrame(r));
  return { ms: performance.now(), rows: document.querySelectorAll('.music-database-table tbody tr[data-id]').length,
           shown: document.querySelector('[data-testid=music-database-count]').textContent };)";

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

bool step(Studio& studio, const std::string& selector, const std::string& value, json& out) {
  out = studio.eval("database", with(with(kStep, "SELECTOR", json(selector).dump()), "VALUE", json(value).dump()));
  return out.is_object();
}

bool measure(const XServer& x, int items, Figures& f) {
  Studio studio(x);
  const std::string idle = vz::bench::idle_script(2000);
  auto eval = [&](const std::string& body) { return studio.eval("main", body); };
  if (!studio.ready()) return step_failed();
  eval(vz::test::store_catalog_script(items, kItemFields,
                                      "localStorage.setItem('vlvc-catalog-auto-scan-v1', 'false');"));
  // The reloaded page, not the one that stored the catalog.
  if (!vz::test::wait_until([&] { return studio.holds("main", "return !window.__vzOldPage"); }, 120s))
    return step_failed();
  if (!vz::test::wait_until([&] { return studio.holds("main", kPaneLoaded); }, 120s)) return step_failed();
  if (!vz::test::wait_until([&] { return eval(idle) == true; }, 120s)) return step_failed();

  // The window opened with a real click on the media pane's button.
  const json at = eval(
      "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Управление "
      "музыкальной базой' || b.textContent.trim() === 'Manage music library'); const r = b.getBoundingClientRect(); "
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  if (eval(kWatchReady) != true || !studio.click(kMainTitle, at, 20s)) return step_failed();
  json first;
  if (!studio.wait_object("database", kTablePainted, 120s, first)) {
    std::fprintf(
        stderr, "the table was not painted; the main window says: %s\n",
        eval("const e = document.querySelector('.database-main-error'); return e ? e.textContent : ''").dump().c_str());
    return false;
  }
  // Both pages' clocks as wall time, so the paint counts from the click in the main window.
  const json main_clock =
      eval("return [performance.timeOrigin, window.__benchClickAt, window.__benchReadyAt, performance.now()]");
  const double db_origin = studio.eval("database", "return performance.timeOrigin").get<double>();
  const double clicked = main_clock[0].get<double>() + main_clock[1].get<double>();
  if (main_clock[1].get<double>() <= 0 || main_clock[2].get<double>() <= 0) {
    std::fprintf(stderr, "the click or the ready was not seen in the main window: %s\n", main_clock.dump().c_str());
    return false;
  }
  f.ready_ms = main_clock[2].get<double>() - main_clock[1].get<double>();
  f.paint_ms = db_origin + first["ms"].get<double>() - clicked;
  f.paint_rows = first["rows"].get<int>();
  if (!vz::test::wait_until([&] { return studio.eval("database", idle) == true; }, 120s)) return step_failed();

  json key;
  if (!step(studio, ".music-database input[type=search]", "7", key)) return step_failed();
  f.key_ms = key["ms"].get<double>();
  f.key_rows = key["rows"].get<int>();
  json cleared;
  if (!step(studio, ".music-database input[type=search]", "", cleared)) return step_failed();
  std::this_thread::sleep_for(500ms);
  if (!vz::test::wait_until([&] { return studio.eval("database", idle) == true; }, 120s)) return step_failed();

  // The sort field, two tabs after the search field: "По исполнителю" → "По названию" with one key.
  json sort;
  if (!step(studio, ".music-database-search select:last-of-type", "title", sort)) return step_failed();
  f.sort_ms = sort["ms"].get<double>();
  f.sort_rows = sort["rows"].get<int>();
  std::printf(
      "%6d items: ready heard %.0f ms and table painted %.0f ms after the click (%d rows drawn, %s); filter key "
      "%.1f ms (%d rows drawn); sort %.1f ms (%d rows drawn, first %s)\n",
      items, f.ready_ms, f.paint_ms, f.paint_rows, first["shown"].get<std::string>().c_str(), f.key_ms, f.key_rows,
      f.sort_ms, f.sort_rows, sort["first"].get<std::string>().c_str());
  std::fflush(stdout);
  return true;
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
  return vz::bench::verdict(std::to_string(items) + " / 500 items",
                            {{"ready", large.ready_ms, reference.ready_ms, max_paint},
                             {"table first paint", large.paint_ms, reference.paint_ms, max_paint},
                             {"filter key", large.key_ms, reference.key_ms, max_step},
                             {"sort", large.sort_ms, reference.sort_ms, max_step}},
                            "rows drawn with " + std::to_string(items) + " items",
                            std::max({large.paint_rows, large.key_rows, large.sort_rows}), max_rows);
}
