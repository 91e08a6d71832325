// The media pane with a large catalog in the real web view under Xvfb, one studio per catalog size (500,
// 10,000 and 50,000 stored items by default): the first paint of its rows after the page loads the stored
// catalog, then in interleaved rounds one search keystroke (a real key event) until the narrowed list is
// painted, and sixty frames of scrolling through the list; with the rows in the document counted each
// time. Each figure is the median of the rounds (the first paint is measured once per studio), printed
// beside its goal; the smallest catalog, measured in the same rounds, is the reference for the ratios that
// the test suite bounds.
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
using vz::test::XServer;

constexpr const char* kMainTitle = "Velvicast Zodudu 1.0 Beta";

// The fields of stored item `i`: analysed, with the waveform and the suggested fades the rows show.
const char* kItemFields = R"(
      id: 'native-bench-' + i, path: '/bench/music/file' + i + '.mp3', nativePath: '/bench/music/file' + i + '.mp3',
      title: 'Track ' + String(i).padStart(6, '0'), artist: 'Artist ' + (i % 997), album: 'Album ' + (i % 211),
      durationMs: 120000 + (i % 180) * 1000, codec: 'MP3', kind: 'music', analysisState: 'ready', analysisVersion: 5,
      sourceBitrateKbps: 192, bpm: 90 + (i % 60), bpmSource: 'analysis', waveformPeaks: new Array(96).fill(40),
      audibleStartMs: 0, audibleEndMs: 110000, suggestedFadeInMs: 120, suggestedFadeOutMs: 700, suggestedOverlapMs: 900,)";

// Milliseconds from the page's start to the frame in which the first rows of the pane are painted.
const char* kFirstRows = R"(
  const end = performance.now() + 60000;
  while (!document.querySelector('.media-item') && performance.now() < end) await new Promise(r => requestAnimationFrame(r));
  if (!document.querySelector('.media-item')) return null;
  await new Promise(r => requestAnimationFrame(r));
  return { ms: performance.now(), rows: document.querySelectorAll('.media-item').length,
           status: document.querySelector('.scan-summary small').textContent };)";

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

struct Catalog {
  int items = 0;
  // A display of its own: the studios' windows bear the same titles.
  std::unique_ptr<XServer> x;
  std::unique_ptr<Studio> studio;
  double paint_ms = 0;
  int paint_rows = 0;
  std::vector<double> key_ms, scroll_fps;
  int most_rows = 0;
  int unsettled = 0;  // steps begun on a page that a busy machine never let go quiet
};

void settle(Catalog& c) {
  if (!c.studio->settle("main", 60s)) ++c.unsettled;
}

bool prepare(Catalog& c) {
  if (!vz::bench::start_studio(c.x, c.studio)) return false;
  json first;
  if (!vz::bench::store_catalog(*c.studio, c.items, kItemFields, "", kFirstRows, first, [&] { settle(c); }))
    return step_failed();
  c.paint_ms = first["ms"].get<double>();
  c.paint_rows = first["rows"].get<int>();
  std::printf("%6d items: first rows painted %.0f ms after the page started (%d rows, %s)\n", c.items, c.paint_ms,
              c.paint_rows, first["status"].get<std::string>().c_str());
  std::fflush(stdout);
  // The start-up check of the files and the catalog's autosave are over once the page is quiet.
  settle(c);
  return true;
}

bool measure(Catalog& c) {
  Studio& studio = *c.studio;
  auto eval = [&](const std::string& body) { return studio.eval("main", body); };
  const json at = eval(kArmKey);
  if (!studio.click(kMainTitle, at, 20s)) return step_failed();
  if (!studio.type("7")) return step_failed();
  json key;
  if (!vz::test::wait_until(
          [&] {
            key = eval("return window.__key");
            return key.contains("painted");
          },
          60s))
    return step_failed();
  c.key_ms.push_back(key["painted"].get<double>() - key["down"].get<double>());
  eval(
      "const i = document.querySelector('.media-search-row input'); "
      "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(i, ''); "
      "i.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  settle(c);
  const json scrolled = eval(vz::bench::scroll_script(".media-list", ".media-item", ".media-item .media-copy strong"));
  if (!scrolled.is_object()) return step_failed();
  c.scroll_fps.push_back(scrolled["fps"].get<double>());
  c.most_rows = std::max({c.most_rows, c.paint_rows, key["rows"].get<int>(), scrolled["rows"].get<int>()});
  std::printf("%6d items: search key %.1f ms (%d rows); scrolling %.1f frames/s (%d rows, last first row %s)\n",
              c.items, c.key_ms.back(), key["rows"].get<int>(), c.scroll_fps.back(), scrolled["rows"].get<int>(),
              scrolled["first"].get<std::string>().c_str());
  std::fflush(stdout);
  settle(c);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double max_paint = arg(argc, argv, "--max-paint-ratio", 200);
  const double max_step = arg(argc, argv, "--max-step-ratio", 50);
  const int max_rows = static_cast<int>(arg(argc, argv, "--max-rows", 60));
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
  for (auto& c : catalogs)
    if (!vz::bench::measured([&] { return prepare(c); }) && !vz::bench::measured([&] { return prepare(c); })) {
      std::fprintf(stderr, "the studio with %d items did not get ready\n", c.items);
      return 1;
    }
  for (int i = 0; i < rounds; ++i)
    for (auto& c : catalogs)
      if (!vz::bench::measured([&] { return measure(c); })) {
        std::fprintf(stderr, "a round with %d items did not finish\n", c.items);
        return 1;
      }
  std::printf("medians of %d interleaved rounds:\n", rounds);
  for (const auto& c : catalogs)
    std::printf(
        "%6d items: first rows %.0f ms after the page started, search key %.0f ms (goal <= 100), scrolling %.0f "
        "frames/s (goal 60)%s\n",
        c.items, c.paint_ms, median_of(c.key_ms), median_of(c.scroll_fps),
        c.unsettled ? " (the machine kept the page busy: some steps began before it was quiet)" : "");
  const Catalog& ref = catalogs.front();
  const Catalog& large = catalogs.back();
  // Scrolling as frame time, so that a larger ratio is worse like the others.
  return vz::bench::verdict(
      std::to_string(large.items) + " / " + std::to_string(ref.items) + " items",
      {{"first paint", large.paint_ms, ref.paint_ms, max_paint},
       {"search key", median_of(large.key_ms), median_of(ref.key_ms), max_step},
       {"scroll frame", 1 / median_of(large.scroll_fps), 1 / median_of(ref.scroll_fps), max_step}},
      "rows in the document with " + std::to_string(large.items) + " items", large.most_rows, max_rows);
}
