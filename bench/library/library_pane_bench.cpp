// The media pane with a large catalog in the real web view under Xvfb: the first paint of its rows after
// the page loads the stored catalog, one search keystroke (a real key event) until the narrowed list is
// painted, and one scroll until the rows at the new place are painted; with the rows in the document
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
  while (!document.querySelector('.media-item')) await new Promise(r => requestAnimationFrame(r));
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

bool measure(const XServer& x, int items, Figures& f) {
  Studio studio(x);
  // The start-up check of the files and the catalog's autosave are over after 2.5 s of quiet frames.
  const std::string idle = vz::bench::idle_script(2500);
  auto eval = [&](const std::string& body) { return studio.eval("main", body); };
  if (!studio.ready()) return step_failed();
  eval(vz::test::store_catalog_script(items, kItemFields, ""));
  // The reloaded page, not the one that stored the catalog.
  if (!vz::test::wait_until([&] { return studio.holds("main", "return !window.__vzOldPage"); }, 120s))
    return step_failed();
  json first;
  if (!studio.wait_object("main", kFirstRows, 60s, first)) return step_failed();
  f.paint_ms = first["ms"].get<double>();
  f.paint_rows = first["rows"].get<int>();
  if (!vz::test::wait_until([&] { return eval(idle) == true; }, 120s)) return step_failed();

  const json at = eval(kArmKey);
  if (!studio.click(kMainTitle, at, 0ms)) return step_failed();
  if (!studio.type("7")) return step_failed();
  json key;
  if (!vz::test::wait_until(
          [&] {
            key = eval("return window.__key");
            return key.contains("painted");
          },
          20s))
    return step_failed();
  f.key_ms = key["painted"].get<double>() - key["down"].get<double>();
  f.key_rows = key["rows"].get<int>();
  eval(
      "const i = document.querySelector('.media-search-row input'); "
      "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(i, ''); "
      "i.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  if (!vz::test::wait_until([&] { return eval(idle) == true; }, 120s)) return step_failed();
  const json scrolled = eval(kScroll);
  f.scroll_ms = scrolled["ms"].get<double>();
  f.scroll_rows = scrolled["rows"].get<int>();
  std::printf(
      "%6d items: first rows painted %.0f ms after the page started (%d rows, %s); search key %.1f ms "
      "(%d rows); scroll %.1f ms (%d rows, first %s)\n",
      items, f.paint_ms, f.paint_rows, first["status"].get<std::string>().c_str(), f.key_ms, f.key_rows, f.scroll_ms,
      f.scroll_rows, scrolled["first"].get<std::string>().c_str());
  return true;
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
  return vz::bench::verdict("50,000 / 500 items",
                            {{"first paint", large.paint_ms, reference.paint_ms, max_paint},
                             {"search key", large.key_ms, reference.key_ms, max_step},
                             {"scroll", large.scroll_ms, reference.scroll_ms, max_step}},
                            "rows in the document with 50,000 items",
                            std::max({large.paint_rows, large.key_rows, large.scroll_rows}), max_rows);
}
