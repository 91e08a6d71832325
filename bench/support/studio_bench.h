// What the benchmarks that drive the real studio under Xvfb share: their command-line bounds, a studio
// started on a fresh profile with its control socket, real clicks through xdotool, the page script that
// waits for quiet frames, and the verdict over the ratios against the reference run.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"

namespace vz::bench {

// The number after `name=` on the command line; `fallback` when it is not given.
double arg(int argc, char** argv, const char* name, double fallback);

// Says on standard error at which line of the benchmark a run stopped; false.
bool step_failed(std::source_location at = std::source_location::current());

// `text` with the first `key` replaced by `value`.
std::string with(std::string text, const std::string& key, const std::string& value);

// A page script that waits until the page has drawn frames without a gap over `gap_ms` for `quiet_ms`;
// false after 25 s.
std::string idle_script(int quiet_ms, int gap_ms = 50);

// A page script of sixty frames, each scrolling the element `list` by a screenful: answers the frames per
// second over them (`fps`), the most elements `rows` drawn at once (`rows`) and the text of the first
// element `first` at the last frame (`first`, empty when there is none); then scrolls back to the top.
std::string scroll_script(const std::string& list, const std::string& rows, const std::string& first);

// The values of a list option ("--sizes=500,10000,50000"); `fallback` when it is not given.
std::vector<int> list_arg(int argc, char** argv, const char* name, std::vector<int> fallback);

// The studio program on the X server with a fresh profile; stopped when it goes.
class Studio {
 public:
  // `extra_env`: settings of the program's environment beside the profile's own (file dialog answers).
  explicit Studio(const vz::test::XServer& x, const std::map<std::string, std::string>& extra_env = {});
  ~Studio();
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // Connects the control socket and waits until the main window's page shows its media pane.
  bool ready();
  nlohmann::json eval(const std::string& window, const std::string& body);
  // True when `body` answers true; false when it answers otherwise or fails (a page reloading).
  bool holds(const std::string& window, const std::string& body);
  // Evaluates `body` until it answers an object (stored in `out`) or `limit` passes.
  // Waits up to `limit` until the page has drawn its frames on time for 1.5 s (none later than 250 ms):
  // whether it did. A busy machine may never let it; the caller then goes on and says so.
  bool settle(const std::string& window, std::chrono::milliseconds limit);
  bool wait_object(const std::string& window, const std::string& body, std::chrono::milliseconds limit,
                   nlohmann::json& out);
  // A real click at the page point `at` ([x, y]) of the top-level window titled `title`; the window is
  // looked for up to `find_limit` (it may not be mapped for xdotool yet).
  bool click(const std::string& title, const nlohmann::json& at, std::chrono::milliseconds find_limit);
  // A real key typed into the focused window.
  bool type(const std::string& keys);
  void stop();

 private:
  const std::string display_;
  vz::test::DesktopInput input_;
  vz::test::Profile profile_;
  vz::test::Child child_;
  vz::test::ControlClient control_;
};

// A studio of its own on the display `x` (made on first use), in place of any earlier one; false when
// either did not come up.
bool start_studio(std::unique_ptr<vz::test::XServer>& x, std::unique_ptr<Studio>& studio);

// Stores a catalog of `items` stored items (each of `item_fields`; `settings` is run with it) through the
// main window's page, which reloads, and waits until the reloaded page answers `loaded` with an object
// (stored in `out`). A fresh page saves its empty library once its catalog is read: a catalog stored
// before that is overwritten, so a reloaded page that does not list it gets it stored again, three times
// at most. `settle` is called before each store.
bool store_catalog(Studio& studio, int items, const std::string& item_fields, const std::string& settings,
                   const std::string& loaded, nlohmann::json& out, const std::function<void()>& settle);

// Runs one measurement; one that throws on its way (a request the page never answered, an answer of an
// unexpected form) counts as failed and says why on standard error, after its studio has been stopped.
bool measured(const std::function<bool()>& measure);

// One ratio of a large catalog's figure to the reference catalog's, and its bound.
struct Ratio {
  std::string name;
  double large, reference, bound;
};

// Prints "ratios <heading>: <name> <ratio>, …", then "<rows_heading>: at most <most_rows>", then
// "RATIOS OK" when every ratio is finite and within its bound and the rows within `max_rows`, else
// "RATIOS OUT OF BOUNDS". The program's exit code.
int verdict(const std::string& heading, const std::vector<Ratio>& ratios, const std::string& rows_heading,
            int most_rows, int max_rows);

}  // namespace vz::bench
