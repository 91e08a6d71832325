// A private X display (Xvfb) with the openbox window manager, the studio program started on it, and its
// test control socket. Everything is started by the tests and stopped with bounded waits.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vz::test {

// A child process started with an argument vector.
struct Child {
  pid_t pid = -1;
  // Waits up to `limit` for the exit; the exit code, or nothing when it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  void stop();  // SIGTERM, then SIGKILL after a bounded wait
};

// The child's output goes to `out_file` and its errors to `out_file` + ".err" (with `errors_too`, both to
// `out_file`); without a file, to /dev/null.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& out_file = {}, bool errors_too = false);

class XServer {
 public:
  XServer();  // Xvfb on a free display (chosen by Xvfb itself) plus openbox
  ~XServer();
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }
  // Sends a window-manager close request (_NET_CLOSE_WINDOW) to the top-level window with this title.
  bool request_close(const std::string& title);
  // Takes the window with this title out of the maximised state and resizes it.
  bool resize_window(const std::string& title, int width, int height);
  // True when a top-level client window with this title is mapped (viewable).
  bool window_viewable(const std::string& title);
  // True when a tooltip (a mapped window of the type _NET_WM_WINDOW_TYPE_TOOLTIP) is on the screen.
  bool tooltip_shown();
  // Whether a popup menu (a <select>'s list, a context menu) is shown on the display.
  bool menu_shown();
  bool screenshot(const std::filesystem::path& png);

 private:
  // Whether a mapped top-level window has one of these window types (_NET_WM_WINDOW_TYPE_…).
  bool window_of_type_shown(std::initializer_list<const char*> types);
  // Starts openbox and waits until it owns the screen's manager selection: whether it does.
  bool start_window_manager();
  // The window manager's report on why it ended: the last lines of its output.
  void report_window_manager(const char* what);

  std::string display_;
  Child xvfb_, wm_;
  // openbox's output and errors, each start marked; kept in the test output when openbox ended while the
  // display lived, else removed with the display.
  std::filesystem::path wm_log_;
  std::atomic<bool> wm_ended_{false};
  // Starts openbox again when it ends while the display lives: without a window manager windows keep
  // their requested place and size, and activation and close requests go unanswered.
  std::thread wm_watch_;
  std::atomic<bool> stopping_{false};
};

class ControlClient {
 public:
  // Connects to the socket, retrying until `limit`.
  bool connect(const std::filesystem::path& socket, std::chrono::milliseconds limit);
  ~ControlClient();
  nlohmann::json call(const nlohmann::json& request);  // the whole answer line
  // Evaluates an async function body in a window's page; its value (or throws with the error).
  nlohmann::json eval(const std::string& window, const std::string& body);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A fresh profile (APPDATA, LOCALAPPDATA, HOME) in a private temp folder.
struct Profile {
  std::filesystem::path root;
  Profile();
  ~Profile();
  std::map<std::string, std::string> env(const std::string& display, const std::filesystem::path& socket) const;
};

// Polls `cond` every 50 ms until it holds or `limit` passes.
template <class F>
bool wait_until(F&& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    struct timespec ts {
      0, 50'000'000
    };
    nanosleep(&ts, nullptr);
  }
  return cond();
}

std::string program_path();

// Where the desktop tests leave their pictures (created on first use; in the targets that name it).
std::filesystem::path output_dir();
// Runs a helper program to its end, stopped after `limit`: whether it exited with 0.
bool run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::chrono::milliseconds limit);

// The program under test and its control socket: started in a profile on the X server (its socket and log
// named after `name`, `extra` added to its environment), ended the way its page ends it.
struct StudioProcess {
  Child child;
  ControlClient control;
  bool start(const XServer& x, const Profile& p, const std::string& name,
             const std::map<std::string, std::string>& extra);
  // The shell's trace of invocations and answers ("invoke <window> <command>", "answered …").
  nlohmann::json trace();
  // Asks the main window to destroy itself and waits for a clean exit.
  bool destroy();
};

// Marks the page before a script reloads it: until the new page has replaced it, the old page still answers
// (and may look ready), so a wait for the reloaded page asks `new_page` first.
inline constexpr const char* kMarkOldPage = "window.__vzOldPage = true; ";
// True once the window shows a page other than the one marked with kMarkOldPage.
bool new_page(ControlClient& control, const std::string& window = "main");

// Waits until the page of `window` has painted what it shows, before a picture is taken: its fonts
// loaded, its running transitions and entrances over (a theme just switched, a dialog opening), then two
// frames drawn. A busy page that does not get there within 10 s is said so on standard error; the picture
// is taken anyway (it is looked at, not compared).
void wait_painted(ControlClient& control, const std::string& window = "main");

// What the open dialogs of a window show wrongly, each fault one text (empty when none): a field (input,
// select, text area) whose box leaves its dialog's content box (the dialog's body inside its padding, or
// the one wrapper that pads a body without padding of its own), and a visible text of the page (an
// option of a shown list counts) holding an English unit word ("ms", "s", "sec", "min", "Hz", "kHz",
// "kbps", "kbit", "px") where the interface is Russian ("dB" and "LUFS" are Russian use too), file paths
// aside.
std::vector<std::string> dialog_faults(ControlClient& control, const std::string& window = "main");

// A script expression for the first button whose text or accessible label is `label`.
std::string button(const std::string& label);

// A page script that stores a catalog of `items` analysed items in the page's IndexedDB and reloads the page
// so that it reads the catalog at start. `item_fields` is the object literal's body for item `i`;
// `settings` runs before the reload (local settings the caller needs).
std::string store_catalog_script(int items, const std::string& item_fields, const std::string& settings);

// A page script answering the project records that the main window's page keeps in its catalog database:
// { project, autosave, session }, each null when none is stored.
inline constexpr const char* kProjectRecordsScript = R"(
  return await new Promise((resolve, reject) => {
    const open = indexedDB.open('velvicast-music-catalog', 1);
    open.onsuccess = () => {
      const store = open.result.transaction('catalog', 'readonly').objectStore('catalog');
      const out = {};
      let left = 3;
      for (const key of ['project', 'autosave', 'session']) {
        const r = store.get('project-state:velvicast-studio-' + key + '-v1');
        r.onsuccess = () => { out[key] = r.result ?? null; if (--left === 0) { open.result.close(); resolve(out); } };
        r.onerror = () => reject(r.error);
      }
    };
    open.onerror = () => reject(open.error);
  });)";

// The title of the studio's main window.
inline constexpr const char* kMainWindowTitle = "Velvicast Zodudu 1.0 Beta";

// A page of the program as the tests reach it: the control socket's name for its window (for scripts) and
// the title of that window on the display (for pointer and key events).
struct Page {
  ControlClient& control;
  std::string label = "main";
  std::string title = kMainWindowTitle;
};

// How a click is pressed and what it waits for before.
struct Press {
  int button = 1;  // 3: the context menu
  int repeat = 1;  // 2: a double click
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  // Waits until the element is enabled (not disabled, not inside aria-disabled).
  bool enabled = true;
  // Waits until nothing else lies over the element's middle.
  bool uncovered = true;
  // Readings in a row (about 50 ms apart) that must find the element in one place: it has stopped moving.
  int still = 2;
};

// The pace of the pointer and the keyboard, in milliseconds (0: xdotool's own).
struct Pace {
  int click_delay = 0;  // between the presses of a repeated click
  int type_delay = 40;  // between typed characters
  int key_delay = 0;    // between keys pressed one after the other
};

// Real pointer and key events (xdotool) on the X display, on what a page shows: as a presenter clicks
// what they see. Every failure says why on stderr (the element, the window, xdotool's own error).
class DesktopInput {
 public:
  explicit DesktopInput(std::string display, Pace pace = {}) : display_(std::move(display)), pace_(pace) {}

  // Clicks the middle of what `find` (a script expression) names once it is shown, enabled, not covered by
  // anything else and has stopped moving (the same place twice in a row), waiting up to `how.limit`.
  bool click(const Page& page, const std::string& find, const Press& how = {});
  bool right_click(const Page& page, const std::string& find) { return click(page, find, {.button = 3}); }
  bool double_click(const Page& page, const std::string& find) { return click(page, find, {.repeat = 2}); }
  // A click at the page point `at` of the window titled `title`, which is looked for up to `how.limit`;
  // `what` names the target in what a failure says.
  bool click_at(const std::string& title, std::pair<int, int> at, const Press& how = {}, const std::string& what = {});
  // Opens the main window's menu `name` (its popover shown) as a presenter does: when the menu is collapsed
  // behind its "Меню" button (a window up to 1,450 pixels wide, or a header that did not fit), that button
  // first; then a click on the menu.
  bool open_menu(const Page& page, const std::string& name);
  // Moves the pointer onto the middle of the element once it is shown.
  bool hover(const Page& page, const std::string& find);
  // Types into whatever holds the keyboard focus.
  bool type(const std::string& text);
  // Clicks into a field and, once the page has put its focus there, types `text` at the field's end; true
  // once the field shows it, waited for up to `limit` (a busy page takes its keys late). A failure says what
  // the field held, which keys the page received meanwhile and which window held the keyboard focus.
  bool type_into(const Page& page, const std::string& find, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Key names separated by blanks, pressed one after the other: in the window that holds the keyboard
  // focus, or in the page's window (focused first).
  bool key(const std::string& keys);
  bool key(const Page& page, const std::string& keys);
  // Clicks into a field, selects what it holds and types the new text, then leaves it with Tab.
  bool retype(const Page& page, const std::string& find, const std::string& text);
  // Drags from the point (x, y) of the window titled `from` onto the element, at `height` of its box from
  // its top (the upper quarter unless told): the first button held while the pointer moves, as a
  // presenter drags files out of a file manager; `before_release` runs while the pointer still holds the
  // drag over the element.
  bool drag_onto(const std::string& from, int x, int y, const Page& page, const std::string& find,
                 const std::function<void()>& before_release = {}, double height = 0.25);
  // Brings the window with this title to the front with the keyboard focus, as a click on its taskbar
  // entry does, and waits until the window manager reports it active. A request the window manager passes
  // over while it is busy with another window is sent again until `limit`; why not on stderr (the window
  // that was active instead).
  bool activate(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool resize(const std::string& title, int width, int height);
  bool move(const std::string& title, int x, int y);
  // The window's position on the screen; (-1, -1) when it cannot be read.
  std::pair<int, int> position(const std::string& title);
  // The id of a viewable top-level window with this title, looked up again until `limit`; "" (and why on
  // stderr) when there is none.
  std::string window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs xdotool with these arguments to its end: whether it succeeded (why not on stderr, with `what`).
  bool xdotool(const std::vector<std::string>& args, const std::string& what = {});

 private:
  // Runs xdotool; its exit code (or -1 when it hung), its output in `out` and its errors in `err`.
  int run(const std::vector<std::string>& args, std::string* out, std::string* err);
  // The middle of the element once it is shown and, as `how` asks, enabled, uncovered and settled.
  std::optional<std::pair<int, int>> locate(const Page& page, const std::string& find, const Press& how);
  // Clicks into a field and waits up to `limit` until the page has put its focus there; when it does not,
  // says where the page's focus and the window system's are.
  bool focus_field(const Page& page, const std::string& find, std::chrono::milliseconds limit);
  // Which window holds the keyboard focus: its id and name, or "none".
  std::string focused_window();
  // Types `text` into the focused field `find`, which shows `shown`, one character at a time: each checked
  // once the page has its key and typed again when it came out wrong.
  bool type_each(const Page& page, const std::string& find, std::string shown, const std::string& text,
                 std::chrono::milliseconds limit);

  std::string display_;
  Pace pace_;
  int runs_ = 0;
};

}  // namespace vz::test
