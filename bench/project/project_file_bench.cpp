// Saving and opening a project file as the presenter does it, with 500, 10,000 and 50,000 library items,
// in the real program under Xvfb: the catalog is stored (items as the project file holds them, about 700
// bytes each with two-space indentation), then, in interleaved rounds, from a click on the File menu's item
// until the window's title no longer marks unsaved changes:
// - save: "Сохранить как файл…" (the file dialog answered) after "Новый проект" marked the project changed;
// - open: "Открыть проект…" of that file, again after "Новый проект" (its question answered yes);
// with the page's longest frame gap over each (the on-air automation runs in that page), against a plain
// durable write (write, flush, rename) and a plain read of the same bytes by this program. The medians are
// printed beside the goal (a 50,000-item project saved and opened in at most 1.5 s each). Once per size
// the saved file is checked to be the text the page's JSON.stringify(value, null, 2) writes of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/figures.h"
#include "../support/plain_file.h"
#include "../support/studio_bench.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vz::bench::Studio;
using vz::test::XServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The fields of stored item `i`, as a station's analysed library holds them.
const char* kItemFields = R"(
    id: 'media-' + i, path: '/home/radio/Music/Artist ' + (i % 900) + '/Album ' + (i % 300) + '/Трек ' + i + '.mp3',
    nativePath: '/home/radio/Music/Artist ' + (i % 900) + '/Album ' + (i % 300) + '/Трек ' + i + '.mp3',
    title: 'Трек ' + i, artist: 'Artist ' + (i % 900),
    album: 'Album ' + (i % 300), addedAt: '2024-05-01T10:00:00.000Z', analyzedAt: '2024-05-01T10:00:00.000Z',
    playCount: i % 17, durationMs: 180000 + i, codec: 'MP3', sourceBitrateKbps: 320, sampleRateHz: 44100,
    channels: 2, bpm: 90 + i % 60, analysisVersion: 5, lufs: -14.2, truePeakDb: -1.1, fileSizeBytes: 7200000 + i,
    fileModifiedMs: 1714557600000 + i, audibleStartMs: 120, audibleEndMs: 179200 + i, suggestedFadeOutMs: 2000,
    kind: 'music', analysisState: 'ready',)";

// The media pane lists the stored catalog.
const char* kPaneLoaded = R"(
  return document.querySelectorAll('.media-item').length > 0 && !!document.querySelector('.scan-summary small')
    ? { loaded: true } : null; )";

// Clicks the File menu's item named one of ITEM (its Russian and English names) and keeps on
// window.__benchStep, once the title says CHANGED (true: unsaved changes marked, false: not marked), the
// milliseconds from the click and the page's longest gap between frames meanwhile.
const char* kMenuStep = R"(
  const names = ITEM;
  const item = [...document.querySelectorAll('.main-menu-popover button')].find(b => names.includes(b.textContent.trim()));
  if (!item) return { error: 'no menu item ' + names };
  const marked = () => document.title.startsWith('● ');
  const step = window.__benchStep = { done: false };
  let gap = 0, last = performance.now(), running = true;
  const frame = (t) => { gap = Math.max(gap, t - last); last = t; if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const t0 = performance.now();
  const seen = new MutationObserver(() => check());
  const check = () => {
    if (marked() !== CHANGED || step.ms !== undefined) return;
    seen.disconnect();
    step.ms = performance.now() - t0;
    requestAnimationFrame(() => { running = false; step.gap = Math.max(gap, performance.now() - last); step.done = true; });
  };
  seen.observe(document.querySelector('title'), { childList: true, characterData: true, subtree: true });
  setTimeout(() => item.click(), 0);
  return { started: true };)";

const char* kStepDone = "const s = window.__benchStep; return s && s.done ? { ms: s.ms, gap: s.gap } : null;";

// Whether the file's text is what JSON.stringify(value, null, 2) writes of the value it holds.
const char* kSameAsIndentedWriter = R"(
  const a = await window.webkit.messageHandlers.vlvc.postMessage({ cmd: 'read_project_file', args: { path: PATH } });
  const r = typeof a === 'string' ? JSON.parse(a) : a;
  if ('err' in r) return { error: String(r.err) };
  const p = JSON.parse(r.ok);
  return { same: JSON.stringify(p, null, 2) === r.ok, items: p.mediaLibrary.length };)";

double plain_read(const fs::path& from) {
  const auto t = Clock::now();
  const size_t size = vz::bench::file_bytes(from).size();
  (void)size;
  return ms_since(t);
}

struct Figures {
  double save = NAN, save_gap = NAN, file_landed = NAN, open = NAN, open_gap = NAN, plain_write = NAN, plain_read = NAN,
         bytes = NAN;
  bool same_text = false;
};

const json kNew = {"Новый проект", "New project"};
const json kSaveAs = {"Сохранить как файл…", "Save as file…"};
const json kOpen = {"Открыть проект…", "Open project…"};

bool measure(const XServer& x, int items, Figures& f) {
  constexpr int kRounds = 5;
  const fs::path dir = fs::temp_directory_path() / ("vz-project-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "Проект.vlvcstudio";
  const fs::path answers = dir / "dialog-answers.jsonl";
  {
    std::ofstream out(answers);
    for (int i = 0; i < 2 * kRounds; ++i) out << json::array({file.string()}).dump() << "\n";
  }
  Studio studio(x, {{"VZ_FILE_DIALOG_ANSWERS", answers.string()}, {"VZ_MESSAGE_BOX_ANSWER", "ok"}});
  if (!studio.ready()) return vz::bench::step_failed();
  json loaded;
  if (!vz::bench::store_catalog(studio, items, kItemFields,
                                "localStorage.setItem('vlvc-catalog-auto-scan-v1', 'false');", kPaneLoaded, loaded,
                                [&] { studio.settle("main", 10s); }))
    return vz::bench::step_failed();
  studio.settle("main", 10s);
  // A step from the click until the title says `changed`; `landed`, when given, gets the milliseconds from
  // the click until the file was replaced (another file in its place).
  auto step = [&](const json& item, bool changed, double* landed = nullptr) {
    struct stat before {};
    const bool had = ::stat(file.c_str(), &before) == 0;
    json r = studio.eval("main", vz::bench::with(vz::bench::with(kMenuStep, "ITEM", json(item).dump()), "CHANGED",
                                                 changed ? "true" : "false"));
    const auto clicked = Clock::now();
    if (!r.is_object() || r.contains("error")) {
      std::fprintf(stderr, "%s: %s\n", item.dump().c_str(), r.dump().c_str());
      return json();
    }
    json done;
    auto next_poll = clicked;
    while (Clock::now() - clicked < 600s) {
      struct stat now {};
      if (landed && std::isnan(*landed) && ::stat(file.c_str(), &now) == 0 &&
          (!had || now.st_ino != before.st_ino || now.st_dev != before.st_dev))
        *landed = ms_since(clicked);
      if (Clock::now() >= next_poll) {
        done = studio.eval("main", kStepDone);
        if (done.is_object()) break;
        next_poll = Clock::now() + 100ms;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!done.is_object()) std::fprintf(stderr, "%s: the title did not change in 600 s\n", item.dump().c_str());
    return done.is_object() ? done : json();
  };
  // The autosave of a changed project (2.5 s after the change) stored, before the next step is asked for.
  auto autosaved = [&] {
    return vz::test::wait_until(
        [&] { return studio.eval("main", vz::test::kProjectRecordsScript)["autosave"].is_string(); }, 120s);
  };
  std::vector<double> save, save_gap, file_landed, open, open_gap, pw, pr;
  for (int round = 0; round < kRounds; ++round) {
    if (step(kNew, true).is_null()) return vz::bench::step_failed();
    if (!autosaved()) std::fprintf(stderr, "round %d: no autosave stored within 120 s of the change\n", round);
    studio.settle("main", 10s);
    double landed = NAN;
    json s = step(kSaveAs, false, &landed);
    if (s.is_null()) return vz::bench::step_failed();
    save.push_back(s["ms"]);
    file_landed.push_back(landed);
    save_gap.push_back(s["gap"]);
    if (round == 0) {
      json same = studio.eval("main", vz::bench::with(kSameAsIndentedWriter, "PATH", json(file.string()).dump()));
      f.same_text = same.is_object() && same.value("same", false) && same.value("items", 0) == items;
      if (!f.same_text) std::fprintf(stderr, "the saved text: %s\n", same.dump().c_str());
    }
    const std::string bytes = vz::bench::file_bytes(file);
    f.bytes = double(bytes.size());
    pw.push_back(vz::bench::plain_write_ms(bytes, dir));
    if (step(kNew, true).is_null()) return vz::bench::step_failed();
    if (!autosaved()) std::fprintf(stderr, "round %d: no autosave stored within 120 s of the change\n", round);
    studio.settle("main", 10s);
    json o = step(kOpen, false);
    if (o.is_null()) return vz::bench::step_failed();
    open.push_back(o["ms"]);
    open_gap.push_back(o["gap"]);
    pr.push_back(plain_read(file));
    studio.settle("main", 10s);
  }
  using vz::bench::median_of;
  f.save = median_of(save);
  f.save_gap = median_of(save_gap);
  f.file_landed = median_of(file_landed);
  f.open = median_of(open);
  f.open_gap = median_of(open_gap);
  f.plain_write = median_of(pw);
  f.plain_read = median_of(pr);
  fs::remove_all(dir);
  return true;
}

// The goals are set for a project of 50,000 items: a smaller one says only how it went at its own size.
const char* verdict(int items, bool ok) {
  if (items >= 50000) return ok ? "met" : "NOT MET";
  return ok ? "within it at this size, 50000 not measured" : "over it at this size, 50000 not measured";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {500, 10000, 50000};
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--items=", 8) == 0) {
      sizes.clear();
      std::stringstream ss(argv[i] + 8);
      for (std::string s; std::getline(ss, s, ',');) sizes.push_back(std::stoi(s));
    }
  XServer x;
  if (!x.ok()) return vz::bench::step_failed(), 1;
  bool met = true;
  for (int items : sizes) {
    Figures f;
    try {
      if (!measure(x, items, f)) return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%d items: %s\n", items, e.what());
      return 1;
    }
    const bool save_ok = f.save <= 1500, open_ok = f.open <= 1500;
    if (items >= 50000) met = met && save_ok && open_ok && f.same_text;
    std::printf(
        "%6d items, %.1f MB: save %.0f ms from the menu click, the file in place after %.0f ms (plain durable write "
        "%.0f ms, %.1fx; longest frame gap %.0f ms)  goal <= 1500 ms at 50000: %s\n",
        items, f.bytes / 1e6, f.save, f.file_landed, f.plain_write, f.save / f.plain_write, f.save_gap,
        verdict(items, save_ok));
    std::printf(
        "%6d items, %.1f MB: open %.0f ms from the menu click (plain read %.0f ms, %.1fx; longest frame gap %.0f ms)  "
        "goal <= 1500 ms at 50000: %s\n",
        items, f.bytes / 1e6, f.open, f.plain_read, f.open / f.plain_read, f.open_gap, verdict(items, open_ok));
    std::printf("%6d items: the file is the text JSON.stringify(value, null, 2) writes: %s\n", items,
                f.same_text ? "yes" : "NO");
    std::fflush(stdout);
  }
  const bool goal_size = std::any_of(sizes.begin(), sizes.end(), [](int n) { return n >= 50000; });
  std::printf("%s\nFIGURES DONE\n", !goal_size ? "GOALS NOT MEASURED (no size of 50000)"
                                    : met      ? "GOALS MET"
                                               : "GOALS NOT MET");
  return 0;
}
