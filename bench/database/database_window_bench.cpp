// The database window with a large catalog in the real web views under Xvfb, one studio per catalog size
// (500, 10,000 and 50,000 stored items by default), measured in interleaved rounds: in each round every
// studio in turn opens the window with a click on the main window's media pane; the moment the main
// window hears the window's "ready" and the first paint of its table (the whole snapshot carried over
// the window events), both from the click; one filter keystroke (the field's value and its input event,
// as a key delivers them) until the narrowed table is painted; one sort chosen in its field until the
// re-ordered table is painted; sixty frames of scrolling through the table; and, in the main window, the
// longest stall of its page from the click to the end of the round (a crossfade is asked for by that page
// shortly before it is due, so a stall delays it by as much). The window is closed again at the end of
// the round. Each figure is the median of the rounds, printed beside its goal; the smallest catalog,
// measured in the same rounds, is the reference for the ratios that the test suite bounds.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../support/figures.h"
#include "../support/studio_bench.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vz::bench::arg;
using vz::bench::median_of;
using vz::bench::step_failed;
using vz::bench::Studio;
using vz::bench::with;
using vz::test::XServer;

constexpr const char* kMainTitle = "Velvicast Zodudu 1.0 Beta";

// The fields of stored item `i` (a mixed-script catalog, as a Russian station's is).
const char* kItemFields = R"(
      id: 'native-bench-' + i, path: '/bench/music/file' + i + '.mp3', nativePath: '/bench/music/file' + i + '.mp3',
      title: 'Трек ' + String(i).padStart(6, '0'), artist: (i % 2 ? 'Исполнитель ' : 'Artist ') + (i % 997),
      album: 'Album ' + (i % 211), durationMs: 120000 + (i % 180) * 1000, codec: 'MP3', kind: 'music',
      analysisState: 'ready', analysisVersion: 5, sourceBitrateKbps: 192, bpm: 90 + (i % 60), bpmSource: 'analysis',
      lufs: -14 - (i % 10), truePeakDb: -1, playCount: i % 13, tags: i % 5 ? [] : ['Хит'],)";

// The media pane lists the stored catalog (the files do not exist, so the missing-file check marks them).
const char* kPaneLoaded = R"(
  return document.querySelectorAll('.media-item').length > 0 && !!document.querySelector('.scan-summary small')
    ? { loaded: true } : null; )";

// The database window's page: milliseconds from its start to the frame with the table's rows painted.
const char* kTablePainted = R"(
  while (!document.querySelector('.music-database-table tbody tr[data-id]')) await new Promise(r => requestAnimationFrame(r));
  await new Promise(r => requestAnimationFrame(r));
  const nav = performance.getEntriesByType('navigation')[0];
  return { ms: performance.now(), rows: document.querySelectorAll('.music-database-table tbody tr[data-id]').length,
           shown: document.querySelector('[data-testid=music-database-count]').textContent,
           loaded: nav ? nav.loadEventEnd : 0 };)";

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
  // A change the page never paints (the field already held the value, or a page that stopped answering)
  // ends the step after 30 s with what the field and the table show, not at the caller's own bound.
  const at = await Promise.race([painted, new Promise(resolve => setTimeout(() => resolve(-1), 30000))]);
  if (at < 0) return { unpainted: true, value: el.value, rows: table.querySelectorAll('tr[data-id]').length };
  return { ms: at - t0, rows: document.querySelectorAll('.music-database-table tbody tr[data-id]').length,
           first: document.querySelector('.music-database-table tbody tr[data-id] .name-cell')?.textContent ?? '' };)";

// Notes, in the main window's page, the click that opens the window, the first "ready" it hears, and the
// longest stall of the page (a 10 ms timer's lateness) from the click on.
const char* kWatch = R"(
  window.__benchClickAt = 0;
  window.__benchReadyAt = 0;
  window.__benchStall = 0;
  addEventListener('click', () => { window.__benchClickAt = performance.now(); }, { capture: true, once: true });
  if (!window.__benchDeliver) {
    window.__benchDeliver = window.__vlvcShellEvent;
    window.__vlvcShellEvent = (event, payload, source) => {
      if (event === 'studio-database-ready' && !window.__benchReadyAt) window.__benchReadyAt = performance.now();
      return window.__benchDeliver(event, payload, source);
    };
  }
  clearInterval(window.__benchTimer);
  let last = performance.now();
  window.__benchTimer = setInterval(() => {
    const now = performance.now();
    if (window.__benchClickAt) window.__benchStall = Math.max(window.__benchStall, now - last - 10);
    last = now;
  }, 10);
  return true;)";

const char* kOpenButton = R"(
  const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Управление музыкальной базой' ||
    b.textContent.trim() === 'Manage music library');
  const r = b.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)";

struct Round {
  double ready_ms = 0, paint_ms = 0, key_ms = 0, sort_ms = 0, scroll_fps = 0, stall_ms = 0;
  // Where the time to the ready goes, from the click: the window's page begins and its load event ends
  // (the rest is its scripts and the library's way over).
  double page_ms = 0, load_ms = 0;
  int rows = 0;
};

struct Catalog {
  int items = 0;
  // A display of its own: the studios' windows bear the same titles.
  std::unique_ptr<XServer> x;
  std::unique_ptr<Studio> studio;
  std::vector<Round> rounds;
  int unsettled = 0;  // steps begun on a page that a busy machine never let go quiet
};

bool step(Studio& studio, const std::string& selector, const std::string& value, json& out) {
  out = studio.eval("database", with(with(kStep, "SELECTOR", json(selector).dump()), "VALUE", json(value).dump()));
  if (out.is_object() && !out.contains("unpainted")) return true;
  std::fprintf(stderr, "setting %s to %s painted nothing: %s\n", selector.c_str(), json(value).dump().c_str(),
               out.dump().c_str());
  return false;
}

void settle(Catalog& c, const std::string& window) {
  if (!c.studio->settle(window, 60s)) ++c.unsettled;
}

bool prepare(Catalog& c) {
  if (!vz::bench::start_studio(c.x, c.studio)) return false;
  json loaded;
  if (vz::bench::store_catalog(*c.studio, c.items, kItemFields,
                               "localStorage.setItem('vlvc-catalog-auto-scan-v1', 'false');", kPaneLoaded, loaded,
                               [&] { settle(c, "main"); })) {
    settle(c, "main");
    return true;
  }
  std::fprintf(stderr, "the media pane shows: %s\n",
               c.studio->eval("main", "return document.querySelector('.media-pane')?.innerText.slice(0, 300) ?? ''")
                   .dump()
                   .c_str());
  return step_failed();
}

bool measure(Catalog& c, Round& r) {
  Studio& studio = *c.studio;
  auto main = [&](const std::string& body) { return studio.eval("main", body); };
  // A round run again after a failed one begins without the window the failed one left open: its fields
  // would still hold the values the steps set.
  if (studio.holds("database", "return true")) {
    studio.eval("database",
                "setTimeout(() => document.querySelector('.music-database-header-actions button:last-child').click());"
                " return 1");
    if (!vz::test::wait_until([&] { return !studio.holds("database", "return true"); }, 30s)) return step_failed();
    settle(c, "main");
  }
  // The window opened with a real click on the media pane's button.
  const json at = main(kOpenButton);
  if (main(kWatch) != true || !studio.click(kMainTitle, at, 20s)) return step_failed();
  json first;
  if (!studio.wait_object("database", kTablePainted, 120s, first)) {
    std::fprintf(
        stderr, "the table was not painted; the main window says: %s\n",
        main("const e = document.querySelector('.database-main-error'); return e ? e.textContent : ''").dump().c_str());
    return false;
  }
  // Both pages' clocks as wall time, so the paint counts from the click in the main window.
  const json clock = main("return [performance.timeOrigin, window.__benchClickAt, window.__benchReadyAt]");
  const double db_origin = studio.eval("database", "return performance.timeOrigin").get<double>();
  if (clock[1].get<double>() <= 0 || clock[2].get<double>() <= 0) {
    std::fprintf(stderr, "the click or the ready was not seen in the main window: %s\n", clock.dump().c_str());
    return false;
  }
  r.ready_ms = clock[2].get<double>() - clock[1].get<double>();
  r.paint_ms = db_origin + first["ms"].get<double>() - (clock[0].get<double>() + clock[1].get<double>());
  r.rows = first["rows"].get<int>();
  {
    const double page = db_origin - (clock[0].get<double>() + clock[1].get<double>());
    auto from_click = [&](const char* name) {
      const double v = first[name].get<double>();
      return v > 0 ? page + v : 0.0;
    };
    r.page_ms = page;
    r.load_ms = from_click("loaded");
  }
  settle(c, "database");

  json key, cleared, sort, back;
  if (!step(studio, ".music-database input[type=search]", "7", key)) return step_failed();
  r.key_ms = key["ms"].get<double>();
  if (!step(studio, ".music-database input[type=search]", "", cleared)) return step_failed();
  settle(c, "database");
  // The sort field: "По исполнителю" → "По названию".
  if (!step(studio, ".music-database-search select:last-of-type", "title", sort)) return step_failed();
  r.sort_ms = sort["ms"].get<double>();
  settle(c, "database");
  const json scrolled =
      studio.eval("database", vz::bench::scroll_script("[data-testid=music-database-scroll]",
                                                       ".music-database-table tbody tr[data-id]",
                                                       ".music-database-table tbody tr[data-id] .name-cell"));
  if (!scrolled.is_object()) return step_failed();
  r.scroll_fps = scrolled["fps"].get<double>();
  r.stall_ms = main("clearInterval(window.__benchTimer); return window.__benchStall").get<double>();
  r.rows = std::max({r.rows, key["rows"].get<int>(), sort["rows"].get<int>(), scrolled["rows"].get<int>()});
  std::printf(
      "%6d items: ready heard %.0f ms and table painted %.0f ms after the click (%s); filter key %.1f ms; sort "
      "%.1f ms (first %s); scrolling %.1f frames/s; main window's longest stall %.0f ms; at most %d rows drawn\n",
      c.items, r.ready_ms, r.paint_ms, first["shown"].get<std::string>().c_str(), r.key_ms, r.sort_ms,
      sort["first"].get<std::string>().c_str(), r.scroll_fps, r.stall_ms, r.rows);
  std::printf("%6d items, from the click: the window's page begins %.0f ms and its load ends %.0f ms\n", c.items,
              r.page_ms, r.load_ms);
  std::fflush(stdout);

  // Closed with the window's own close button; the main window notices at its next owner cycle. The click
  // comes after the answer: a page closed while its script's result is on the way answers with an error.
  studio.eval("database",
              "setTimeout(() => document.querySelector('.music-database-header-actions button:last-child').click());"
              " return 1");
  if (!vz::test::wait_until([&] { return !studio.holds("database", "return true"); }, 30s)) return step_failed();
  settle(c, "main");
  return true;
}

double median(const Catalog& c, double Round::*field) {
  std::vector<double> v;
  for (const auto& r : c.rounds) v.push_back(r.*field);
  return median_of(v);
}

}  // namespace

int main(int argc, char** argv) {
  const double max_paint = arg(argc, argv, "--max-paint-ratio", 200);
  const double max_step = arg(argc, argv, "--max-step-ratio", 200);
  const int max_rows = static_cast<int>(arg(argc, argv, "--max-rows", 80));
  const int rounds = static_cast<int>(arg(argc, argv, "--rounds", 3));
  std::vector<Catalog> catalogs;
  for (int n : vz::bench::list_arg(argc, argv, "--sizes", {500, 10'000, 50'000})) {
    catalogs.emplace_back();
    catalogs.back().items = n;
  }
  if (catalogs.size() < 2) {
    std::fprintf(stderr, "--sizes needs the reference size and at least one more\n");
    return 1;
  }
  // A studio that fails on its way (a window not yet mapped for xdotool, a click that went nowhere) is
  // started once more before the benchmark gives up.
  for (auto& c : catalogs)
    if (!vz::bench::measured([&] { return prepare(c); }) && !vz::bench::measured([&] { return prepare(c); })) {
      std::fprintf(stderr, "the studio with %d items did not get ready\n", c.items);
      return 1;
    }
  for (int i = 0; i < rounds; ++i)
    for (auto& c : catalogs) {
      Round r;
      // A round that fails on its way (a busy machine can keep the new window from answering within its
      // ten seconds, and the main window then closes it) is run once more.
      if (!vz::bench::measured([&] { return measure(c, r); }) && !vz::bench::measured([&] { return measure(c, r); })) {
        std::fprintf(stderr, "a round with %d items did not finish\n", c.items);
        return 1;
      }
      c.rounds.push_back(r);
    }

  std::printf("medians of %d interleaved rounds:\n", rounds);
  for (const auto& c : catalogs) {
    std::printf(
        "%6d items: ready %.0f ms (goal <= 1000), table painted %.0f ms, search key %.0f ms (goal <= 100), sort "
        "%.0f ms (goal <= 200), scrolling %.0f frames/s (goal 60), main window's longest stall %.0f ms (goal: a "
        "crossfade within 100 ms of plan)%s\n",
        c.items, median(c, &Round::ready_ms), median(c, &Round::paint_ms), median(c, &Round::key_ms),
        median(c, &Round::sort_ms), median(c, &Round::scroll_fps), median(c, &Round::stall_ms),
        c.unsettled ? " (the machine kept the pages busy: some steps began before they were quiet)" : "");
  }
  const Catalog& ref = catalogs.front();
  const Catalog& large = catalogs.back();
  int most_rows = 0;
  for (const auto& r : large.rounds) most_rows = std::max(most_rows, r.rows);
  // Scrolling as frame time, so that a larger ratio is worse like the others.
  return vz::bench::verdict(
      std::to_string(large.items) + " / " + std::to_string(ref.items) + " items",
      {{"ready", median(large, &Round::ready_ms), median(ref, &Round::ready_ms), max_paint},
       {"table first paint", median(large, &Round::paint_ms), median(ref, &Round::paint_ms), max_paint},
       {"filter key", median(large, &Round::key_ms), median(ref, &Round::key_ms), max_step},
       {"sort", median(large, &Round::sort_ms), median(ref, &Round::sort_ms), max_step},
       {"scroll frame", 1 / median(large, &Round::scroll_fps), 1 / median(ref, &Round::scroll_fps), max_step}},
      "rows drawn with " + std::to_string(large.items) + " items", most_rows, max_rows);
}
