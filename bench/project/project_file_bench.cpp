// Saving and opening a project file from the studio's page with 500, 10,000 and 50,000 library items,
// in the real program under Xvfb. The page makes a project of that size (items as the project file
// holds them, about 700 bytes each with two-space indentation), then, in interleaved rounds:
// - save: the text built (JSON.stringify as the project saves it) and handed to write_project_file;
// - open: read_project_file and the text parsed back;
// - the save again as a script message, the way the page sent it before the byte channel;
// against a plain write (write, flush, rename) and a plain read of the same bytes by this program, the
// medians printed beside the goal (a 50,000-item project saved and opened in at most 1.5 s each).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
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

// Builds the project in the page (kept on window.__benchProject) and answers its text's length.
std::string make_script(int items) {
  return R"(
  const n = )" +
         std::to_string(items) +
         R"(;
  const lib = [];
  for (let i = 0; i < n; i++) {
    const path = '/home/radio/Music/Artist ' + (i % 900) + '/Album ' + (i % 300) + '/Трек ' + i + '.mp3';
    lib.push({
    id: 'media-' + i, path, nativePath: path, title: 'Трек ' + i, artist: 'Artist ' + (i % 900),
    album: 'Album ' + (i % 300), addedAt: '2024-05-01T10:00:00.000Z', analyzedAt: '2024-05-01T10:00:00.000Z',
    playCount: i % 17, durationMs: 180000 + i, codec: 'MP3', sourceBitrateKbps: 320, sampleRateHz: 44100,
    channels: 2, bpm: 90 + i % 60, analysisVersion: 5, lufs: -14.2, truePeakDb: -1.1, fileSizeBytes: 7200000 + i,
    fileModifiedMs: 1714557600000 + i, audibleStartMs: 120, audibleEndMs: 179200 + i, suggestedFadeOutMs: 2000,
    analysisState: 'ready' });
  }
  window.__benchProject = { version: 2, cartLayoutVersion: 1, savedAt: new Date().toISOString(),
    stationName: 'Радио', playlist: [], schedule: [], cartPads: [], mediaLibrary: lib };
  const text = JSON.stringify(window.__benchProject, null, 2);
  return { chars: text.length, bytes: new TextEncoder().encode(text).length };)";
}

// A command called as the page's shell module calls it: over the byte channel, the text argument as the
// request's body, the answer's JSON text as the response's.
std::string call(const std::string& cmd, const std::string& args, const char* text_member) {
  const std::string member = text_member ? text_member : "";
  return "const args = " + args + ";\n  const rest = {...args};\n  let text = '';\n" +
         (member.empty() ? std::string() : "  text = rest." + member + ";\n  delete rest." + member + ";\n") +
         "  const response = await fetch('/.vlvc-invoke/" + cmd + (member.empty() ? "" : "?text=" + member) +
         "', {method: 'POST', body: JSON.stringify(rest) + '\\n' + text});\n"
         "  const answer = await response.text();\n"
         "  const r = JSON.parse(answer);\n"
         "  if ('err' in r) throw new Error(String(r.err));\n";
}

// A call as a script message.
std::string message_call(const std::string& cmd, const std::string& args) {
  return "const args = " + args +
         ";\n"
         "  const a = await window.webkit.messageHandlers.vlvc.postMessage({ cmd: '" +
         cmd +
         "', args });\n  const r = typeof a === 'string' ? JSON.parse(a) : a;\n"
         "  if ('err' in r) throw new Error(String(r.err));\n";
}

std::string save_script(const std::string& path, bool message) {
  const std::string args = "{ path: " + json(path).dump() + ", contents }";
  return R"(
  const t0 = performance.now();
  const contents = JSON.stringify(window.__benchProject, null, 2);
  const t1 = performance.now();
  )" + (message ? message_call("write_project_file", args) : call("write_project_file", args, "contents")) +
         R"(
  return { build: t1 - t0, write: performance.now() - t1, total: performance.now() - t0 };)";
}

// A read goes as a script message, as the page sends it (a long answer reaches the page faster so).
std::string open_script(const std::string& path) {
  const std::string args = "{ path: " + json(path).dump() + " }";
  return R"(
  const t0 = performance.now();
  )" + message_call("read_project_file", args) +
         R"(
  const t1 = performance.now();
  const p = JSON.parse(r.ok);
  if (p.mediaLibrary.length !== window.__benchProject.mediaLibrary.length) throw new Error('short');
  return { read: t1 - t0, parse: performance.now() - t1, total: performance.now() - t0 };)";
}

double plain_read(const fs::path& from) {
  const auto t = Clock::now();
  const size_t size = vz::bench::file_bytes(from).size();
  (void)size;
  return ms_since(t);
}

struct Figures {
  double save = NAN, build = NAN, write = NAN, open = NAN, read = NAN, parse = NAN, plain_write = NAN, plain_read = NAN,
         bytes = NAN;
  double message_write = NAN;  // the save as a script message
};

bool measure(const XServer& x, int items, Figures& f) {
  Studio studio(x);
  if (!studio.ready()) return vz::bench::step_failed();
  const fs::path dir = fs::temp_directory_path() / ("vz-project-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "Проект.vlvcstudio";
  json made = studio.eval("main", make_script(items));
  if (!made.is_object()) return vz::bench::step_failed();
  f.bytes = made["bytes"].get<double>();
  std::vector<double> save, build, write, open, read, parse, pw, pr, mw;
  auto run = [&](const std::string& script, const char* what) {
    json r = studio.eval("main", script);
    if (!r.is_object()) std::fprintf(stderr, "%s: %s\n", what, r.dump().c_str());
    return r;
  };
  for (int round = 0; round < 5; ++round) {
    json s = run(save_script(file.string(), false), "save");
    if (!s.is_object()) return vz::bench::step_failed();
    save.push_back(s["total"]);
    build.push_back(s["build"]);
    write.push_back(s["write"]);
    pw.push_back(vz::bench::plain_write_ms(vz::bench::file_bytes(file), dir));
    json o = run(open_script(file.string()), "open");
    if (!o.is_object()) return vz::bench::step_failed();
    open.push_back(o["total"]);
    read.push_back(o["read"]);
    parse.push_back(o["parse"]);
    pr.push_back(plain_read(file));
    json ms = run(save_script(file.string(), true), "save by message");
    if (!ms.is_object()) return vz::bench::step_failed();
    mw.push_back(ms["write"]);
  }
  using vz::bench::median_of;
  f = {median_of(save),  median_of(build), median_of(write), median_of(open), median_of(read),
       median_of(parse), median_of(pw),    median_of(pr),    f.bytes,         median_of(mw)};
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
    if (items >= 50000) met = met && save_ok && open_ok;
    std::printf(
        "%6d items, %.1f MB: save %.0f ms (text %.0f + write_project_file %.0f; plain write %.0f ms, "
        "%.1fx)  goal <= 1500 ms at 50000: %s\n",
        items, f.bytes / 1e6, f.save, f.build, f.write, f.plain_write, f.write / f.plain_write,
        verdict(items, save_ok));
    std::printf(
        "%6d items, %.1f MB: open %.0f ms (read_project_file %.0f + parse %.0f; plain read %.0f ms, "
        "%.1fx)  goal <= 1500 ms at 50000: %s\n",
        items, f.bytes / 1e6, f.open, f.read, f.parse, f.plain_read, f.read / f.plain_read, verdict(items, open_ok));
    std::printf("%6d items, %.1f MB: write_project_file as a script message %.0f ms (%.2fx the byte channel)\n", items,
                f.bytes / 1e6, f.message_write, f.message_write / f.write);
    std::fflush(stdout);
  }
  const bool goal_size = std::any_of(sizes.begin(), sizes.end(), [](int n) { return n >= 50000; });
  std::printf("%s\nFIGURES DONE\n", !goal_size ? "GOALS NOT MEASURED (no size of 50000)"
                                    : met      ? "GOALS MET"
                                               : "GOALS NOT MET");
  return 0;
}
