/*
 * Starts the studio as a child process, drives its pages by scripts sent over a control socket,
 * and turns the measured figures into an exit code. start_studio() comes first, because ready()
 * makes the connection that eval() uses; store_catalog() then fills the library. eval() lets
 * failures out as exceptions, while holds() and wait_object() read them as "not yet", so polling
 * survives a page reload. What still escapes is caught by measured(), and verdict() judges the
 * ratios.
 */
#include "studio_bench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace vz::bench {

using namespace std::chrono_literals;
using nlohmann::json;

double arg(int argc, char** argv, const char* name, double fallback) {
  // The "=" belongs to the prefix, so "--max" does not match "--max-rows=3". The first match wins,
  // and a value that is not a number reads as 0, not as the fallback.
  const std::string prefix = std::string(name) + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atof(argv[i] + prefix.size());
  return fallback;
}

std::vector<int> list_arg(int argc, char** argv, const char* name, std::vector<int> fallback) {
  const std::string prefix = std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    std::vector<int> out;
    // For "500,10000" strtol stops at the comma, 500 is kept and p moves on to "10000". For
    // "500x7" the next round finds no digits at "x" and the list ends as {500}. An option given
    // with no value yields an empty list, not the fallback.
    for (const char* p = argv[i] + prefix.size(); *p;) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) break;
      out.push_back(static_cast<int>(v));
      p = *end == ',' ? end + 1 : end;
    }
    return out;
  }
  return fallback;
}

bool step_failed(std::source_location at) {
  // The default argument is evaluated where the call is written, so the line is the caller's; it
  // always answers false so that callers can return it directly.
  std::fprintf(stderr, "step failed at line %u\n", static_cast<unsigned>(at.line()));
  return false;
}

std::string with(std::string text, const std::string& key, const std::string& value) {
  // The key must occur in the text: replace() throws std::out_of_range on the npos that find()
  // gives otherwise.
  text.replace(text.find(key), key.size(), value);
  return text;
}

std::string scroll_script(const std::string& list, const std::string& rows, const std::string& first) {
  // The selectors go into the page as JSON strings.
  const std::string script = R"(
  const el = document.querySelector(LIST);
  let rows = 0;
  const t0 = await new Promise(r => requestAnimationFrame(r));
  for (let i = 1; i <= 60; i++) {
    el.scrollTop = i * el.clientHeight;
    await new Promise(r => requestAnimationFrame(r));
    rows = Math.max(rows, document.querySelectorAll(ROWS).length);
  }
  const t1 = performance.now();
  const first = document.querySelector(FIRST)?.textContent ?? '';
  el.scrollTop = 0;
  return { fps: 60000 / (t1 - t0), rows, first };)";
  // The upper-case placeholders differ from the script's own `rows` and `first`, as the search is
  // case-sensitive. In the script, 60 frames over a time in milliseconds give 60000 / ms: 1000 ms
  // makes 60 fps.
  return with(with(with(script, "LIST", nlohmann::json(list).dump()), "ROWS", nlohmann::json(rows).dump()), "FIRST",
              nlohmann::json(first).dump());
}

// Each late frame restarts the quiet period. With 1500 and 250, a frame 300 ms after the last one
// moves quietSince to now, and another 1.5 s of timely frames is needed.
std::string idle_script(int quiet_ms, int gap_ms) {
  return R"(
  const end = performance.now() + 25000;
  let last = performance.now(), quietSince = last;
  while (performance.now() < end) {
    await new Promise(r => requestAnimationFrame(r));
    const now = performance.now();
    if (now - last > )" +
         std::to_string(gap_ms) + R"() quietSince = now;
    last = now;
    if (now - quietSince > )" +
         std::to_string(quiet_ms) + R"() return true;
  }
  return false;)";
}

namespace {
std::map<std::string, std::string> with_env(std::map<std::string, std::string> env,
                                            const std::map<std::string, std::string>& extra) {
  // An extra setting replaces the profile's own of the same name; `env` is a copy, so the caller's
  // map stays as it was.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}
}  // namespace

// Members are built in the order the class declares them, so display_ and profile_ exist before
// child_ is spawned with them. Moving child_ above profile_ would break this.
Studio::Studio(const vz::test::XServer& x, const std::map<std::string, std::string>& extra_env)
    : display_(x.display()),
      input_(display_, {.type_delay = 0}),
      child_(vz::test::spawn({vz::test::program_path()},
                             with_env(profile_.env(display_, profile_.root / "bench.sock"), extra_env),
                             profile_.root / "bench.log")) {}

Studio::~Studio() { stop(); }

void Studio::stop() { child_.stop(); }

bool Studio::ready() {
  // The page is asked only after the socket has connected.
  return control_.connect(profile_.root / "bench.sock", 30s) &&
         vz::test::wait_until([&] { return holds("main", "return !!document.querySelector('.media-pane')"); }, 60s);
}

json Studio::eval(const std::string& window, const std::string& body) { return control_.eval(window, body); }

bool Studio::holds(const std::string& window, const std::string& body) {
  try {
    // Only the JSON boolean true counts; a number 1 or a string "true" does not.
    return eval(window, body) == true;
  } catch (...) {
    return false;
  }
}

bool Studio::wait_object(const std::string& window, const std::string& body, std::chrono::milliseconds limit,
                         json& out) {
  return vz::test::wait_until(
      [&] {
        try {
          // Each answer overwrites `out`, so after a timeout it may hold a last answer that is not
          // an object.
          out = eval(window, body);
          return out.is_object();
        } catch (...) {
          return false;
        }
      },
      limit);
}

bool Studio::settle(const std::string& window, std::chrono::milliseconds limit) {
  // A frame later than 250 ms is work of the page's own (a busy machine delays frames by less).
  const std::string idle = idle_script(1500, 250);
  return vz::test::wait_until([&] { return holds(window, idle); }, limit);
}

bool Studio::click(const std::string& title, const json& at, std::chrono::milliseconds find_limit) {
  return input_.click_at(title, {at[0].get<int>(), at[1].get<int>()}, {.limit = find_limit});
}

bool Studio::type(const std::string& keys) { return input_.type(keys); }

bool start_studio(std::unique_ptr<vz::test::XServer>& x, std::unique_ptr<Studio>& studio) {
  // The earlier studio is stopped before the new one starts, while the X server is kept and
  // reused.
  studio.reset();
  if (!x) x = std::make_unique<vz::test::XServer>();
  if (!x->ok()) return step_failed();
  studio = std::make_unique<Studio>(*x);
  return studio->ready() || step_failed();
}

bool store_catalog(Studio& studio, int items, const std::string& item_fields, const std::string& settings,
                   const std::string& loaded, json& out, const std::function<void()>& settle) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 3; ++attempt) {
    settle();
    studio.eval("main", vz::test::store_catalog_script(items, item_fields, settings));
    // The reloaded page, not the one that stored the catalog.
    if (!vz::test::wait_until([&] { return studio.holds("main", "return !window.__vzOldPage"); }, 120s))
      return step_failed();
    // A timeout here leads to another store, whereas a page that never reloads ends the whole call
    // above.
    if (studio.wait_object("main", loaded, 180s, out)) return true;
  }
  return false;
}

bool measured(const std::function<bool()>& measure) {
  try {
    return measure();
  } catch (const std::exception& e) {
    // The exception has already unwound measure() here, so objects local to it are destroyed
    // before the message appears.
    std::fprintf(stderr, "the measurement stopped: %s\n", e.what());
    return false;
  }
}

int verdict(const std::string& heading, const std::vector<Ratio>& ratios, const std::string& rows_heading,
            int most_rows, int max_rows) {
  bool ok = most_rows <= max_rows;
  std::string line = "ratios " + heading + ":";
  for (size_t i = 0; i < ratios.size(); ++i) {
    const double ratio = ratios[i].large / ratios[i].reference;
    // The unrounded ratio is compared: 1.254 prints as 1.25 but fails a bound of 1.25. A zero
    // reference gives infinity or NaN, which isfinite() turns into a failure.
    ok = ok && std::isfinite(ratio) && ratio <= ratios[i].bound;
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.2f", ratio);
    line += (i ? ", " : " ") + ratios[i].name + figure;
  }
  std::printf("%s\n%s: at most %d\n%s\n", line.c_str(), rows_heading.c_str(), most_rows,
              ok ? "RATIOS OK" : "RATIOS OUT OF BOUNDS");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace vz::bench
