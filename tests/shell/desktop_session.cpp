/*
 * Starts a private virtual display and drives a desktop program on it, both with real X input and
 * through a JSON control socket. XServer brings up Xvfb, then openbox, and its display name goes
 * to the program in the environment that Profile builds. StudioProcess launches the program with
 * that environment and connects a ControlClient, whose eval runs script inside a page.
 * DesktopInput joins both ways: it asks the page where an element is, lets xdotool press or type
 * there, and reads the page again to see what arrived. Failures mostly come back as false or an
 * empty value, with the reason printed on stderr.
 */
#include "desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vz::test {

using namespace std::chrono_literals;

// Polls every 20 ms instead of blocking, so the limit holds. The child is checked before the
// clock, which makes a limit of 0 ms a single look, as the window manager's watcher uses it. An
// empty result means that there was no child to wait for or that it had not ended in time.
std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // Once reaped, the number may be given to another process; -1 keeps stop() and later waits
      // away from it.
      pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell's convention for a child ended by a signal: SIGKILL (9) gives 137,
      // SIGTERM (15) gives 143.
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

bool Child::running() {
  if (pid <= 0) return false;
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Asks with SIGTERM first, so the program can clean up, and kills it after 3 s. The wait after
// SIGKILL is needed to reap the child, which would otherwise remain as a zombie. Calling it again
// after the child was reaped does nothing, because wait_exit has set pid to -1.
void Child::stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_exit(3000ms)) {
    kill(pid, SIGKILL);
    wait_exit(3000ms);
  }
}

// Starts argv[0], looked up in PATH, with the caller's environment overlaid by `env`; argv must
// hold at least the program name. Without an out_file both outputs are discarded. With one, stdout
// goes there and stderr to the same name plus ".err", or into the same file when errors_too is
// set. A failed start gives a Child with pid -1, on which waiting and stopping do nothing.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& out_file, bool errors_too) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Split at the first '=' only, since a value may hold more of them: A=b=c gives the key A and
    // the value b=c.
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> env_text;
  for (auto& [k, v] : all) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers lead into env_text, so it has to be complete before this loop: growing the
  // vector later could move the strings and leave the pointers dangling.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Children never hold the caller's output pipes open.
  const std::string out = out_file.empty() ? "/dev/null" : out_file.string();
  const std::string err = out_file.empty() ? "/dev/null" : out_file.string() + ".err";
  // Appending matters for the openbox log: start_window_manager writes a heading into it before
  // each start, and the output of earlier starts has to survive a restart.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The child carries out the file actions in the order they were added, so descriptor 1 is
  // already the output file when it is copied to 2.
  if (errors_too && !out_file.empty())
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  Child c;
  // posix_spawnp returns the error number itself, 0 meaning success, and pid has no defined value
  // after a failure; hence the explicit -1.
  if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Blocks until the display takes connections and openbox manages it, or until their time is up. If
// no display number arrives, display_ stays empty, and neither openbox nor the watcher thread is
// started. The destructor copes with each of these half-built states. The error handler set here
// counts for the whole process, not just for this object's connections.
XServer::XServer() {
  // A window may go between the listing of the windows and the reading of its properties (a tooltip, a
  // closing dialog): such a window is passed over instead of ending the test program, which is Xlib's
  // default answer to a request about a window that is gone.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string fd_text = std::to_string(fds[1]);
  // Xvfb picks a free display itself and writes its number to the pipe. It must not reset when its last
  // client leaves: the window manager's readiness probe connects and leaves while openbox starts, and a
  // display resetting then refuses openbox ("Failed to open the display").
  xvfb_ = spawn({"Xvfb", "-displayfd", fd_text, "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {});
  // With this copy of the writing end open, read would never report the end of the pipe, and an
  // Xvfb that died at once would be waited for during the full 60 s.
  close(fds[1]);
  std::string number;
  // A loaded machine can take a while to start it; the number comes once it takes connections.
  const auto end = std::chrono::steady_clock::now() + 60s;
  // Non-blocking, so that the loop gets back to its deadline while Xvfb is silent. The number may
  // come in pieces; the newline marks it as complete.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0)
      number.append(buf, static_cast<size_t>(n));
    else if (n == 0)
      break;
    else
      std::this_thread::sleep_for(20ms);
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return;
  display_ = ":" + number;
  // The display number and the process id keep test programs that run side by side from writing
  // into one log.
  wm_log_ = output_dir() / ("openbox-display" + number + "-pid" + std::to_string(getpid()) + ".log");
  std::error_code gone;
  // spawn appends, so a log left under the same name would mix its old lines into this run's
  // report. The error_code form keeps a failed removal from throwing.
  std::filesystem::remove(wm_log_, gone);
  if (!start_window_manager()) report_window_manager("did not take the display within 60 s");
  // Looks after openbox for the rest of the object's life: ten times a second it checks whether
  // the process ended, and starts it again. From here on wm_ is this thread's to change, which is
  // why the destructor joins it before stopping openbox.
  wm_watch_ = std::thread([this] {
    while (!stopping_) {
      // The pid is -1 after openbox ended in all three attempts of a start. The watcher then finds
      // nothing to wait for and makes no further attempts.
      if (const auto code = wm_.pid > 0 ? wm_.wait_exit(0ms) : std::nullopt) {
        report_window_manager(("ended (status " + std::to_string(*code) + "); starting it again").c_str());
        start_window_manager();
      }
      std::this_thread::sleep_for(100ms);
    }
  });
}

// Tries up to three times, but only an openbox that ended by itself is started again. One that is
// alive without owning the selection after 60 s gives false straight away, as another 60 s would
// hardly help. A stop request also gives false.
bool XServer::start_window_manager() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::ofstream(wm_log_, std::ios::app) << "--- openbox started on display " << display_ << "\n";
    wm_ = spawn({"openbox", "--sm-disable"}, {{"DISPLAY", display_}}, wm_log_, true);
    // Ready when it owns the screen's manager selection; a loaded machine may take a while.
    bool owned = false, ended = false;
    wait_until(
        [&] {
          // Returning true here only leaves the wait early so that the destructor is not held up;
          // `owned` is still false, and that is what the caller gets.
          if (stopping_) return true;
          if (wm_.wait_exit(0ms)) return ended = true;
          Display* d = XOpenDisplay(display_.c_str());
          if (!d) return false;
          // A window manager following the ICCCM takes the selection WM_S<n> for screen n. Xvfb is
          // started with screen 0 only, hence WM_S0.
          Atom sel = XInternAtom(d, "WM_S0", False);
          owned = XGetSelectionOwner(d, sel) != None;
          XCloseDisplay(d);
          return owned;
        },
        60s);
    if (owned || !ended || stopping_) return owned;
    report_window_manager("ended as it started; starting it again");
  }
  return false;
}

// Prints the reason together with the end of the openbox log, at most 20 lines: a log of 50 lines
// is shown from index 30 on.
void XServer::report_window_manager(const char* what) {
  // Tells the destructor to keep the log file, whose path is printed below, for whoever reads the
  // failure.
  wm_ended_ = true;
  std::ifstream in(wm_log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
  std::string tail;
  for (size_t i = from; i < lines.size(); ++i) tail += "  openbox: " + lines[i] + "\n";
  std::fprintf(stderr, "desktop session: the window manager (openbox) on display %s %s; its output (%s):\n%s",
               display_.c_str(), what, wm_log_.c_str(), tail.c_str());
}

// The order counts. The watcher goes first, since it would take openbox's end for a crash and
// start it again. Openbox goes before Xvfb, so that it does not lose its display while running.
// The log is removed only if nothing was reported about the window manager.
XServer::~XServer() {
  stopping_ = true;
  if (wm_watch_.joinable()) wm_watch_.join();
  wm_.stop();
  xvfb_.stop();
  std::error_code gone;
  if (!wm_ended_ && !wm_log_.empty()) std::filesystem::remove(wm_log_, gone);
}

namespace {
// Reads the list of managed windows that the window manager keeps on the root window; no list
// gives an empty vector. The length of 1024 counts 32-bit units, so at most 1024 windows come
// back.
std::vector<Window> client_windows(Display* d) {
  std::vector<Window> out;
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    // Xlib hands out 32-bit property items as an array of long, 8 bytes each on 64-bit Linux.
    // Window is an unsigned long, so this cast fits, while one to a 32-bit integer type would not.
    auto* w = reinterpret_cast<Window*>(data);
    out.assign(w, w + n);
    XFree(data);
  }
  return out;
}

// Reads only the UTF-8 title. A window that has just the older WM_NAME, or that has gone
// meanwhile, yields an empty string. The length of 1024 units of 4 bytes cuts a title after 4096
// bytes.
std::string window_title(Display* d, Window w) {
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

// Searches depth first, and `depth` counts the levels below the direct children: 2 from the root
// looks at children, grandchildren and great-grandchildren. More than one level is needed because
// a window manager puts client windows inside its own frame windows. A parent that has gone gives
// None.
Window find_in_tree(Display* d, Window parent, const std::string& title, int depth) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &n)) return None;
  Window found = None;
  for (unsigned int i = 0; i < n && found == None; ++i) {
    if (window_title(d, children[i]) == title)
      found = children[i];
    else if (depth > 0)
      found = find_in_tree(d, children[i], title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

// The first match wins, so windows under test need distinct titles. An empty title would match a
// window that has no UTF-8 title at all.
Window find_window(Display* d, const std::string& title) {
  for (Window w : client_windows(d))
    if (window_title(d, w) == title) return w;
  // Not (yet) in the window manager's list: look through the window tree.
  return find_in_tree(d, DefaultRootWindow(d), title, 2);
}
}  // namespace

namespace {

// Opens the display, finds the window titled `title` and runs `act` on it; false without either.
template <class F>
bool on_window(const std::string& display, const std::string& title, F act) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Window w = find_window(d, title);
  const bool done = w != None && act(d, w);
  XCloseDisplay(d);
  return done;
}

// A client message about `w` to the window manager, sent on the root window as a pager sends it.
bool send_to_window_manager(Display* d, Window w, const char* message_type, std::initializer_list<long> data) {
  // Takes at most five values, the size of data.l. The result says that the event was sent, not
  // that the window manager acted on it.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, message_type, False);
  ev.xclient.format = 32;
  int i = 0;
  for (long v : data) ev.xclient.data.l[i++] = v;
  // These two masks are what the EWMH standard asks for: the event reaches the client that
  // selected substructure redirection on the root window, which is the window manager.
  return XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev) != 0;
}

}  // namespace

// Only a request, as a click on the close button is: the program may ask a question first or stay
// open. After true the caller still has to wait for the window to go.
bool XServer::request_close(const std::string& title) {
  return on_window(display_, title, [](Display* d, Window w) {
    // From a pager or taskbar (source 2), as the user's own request.
    const bool sent = send_to_window_manager(d, w, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    XFlush(d);
    return sent;
  });
}

// Width and height must be positive. A zero size is an X error, which the handler set in the
// constructor drops silently, and the result speaks only for the message about the maximised
// state. The caller has to look at the window for its real size.
bool XServer::resize_window(const std::string& title, int width, int height) {
  return on_window(display_, title, [&](Display* d, Window w) {
    // Out of the maximised state first (0: remove), then the new size.
    const bool sent =
        send_to_window_manager(d, w, "_NET_WM_STATE",
                               {0, static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                                static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2});
    // Returns once the server has handled the message, so the resize reaches the server after it.
    // The window manager may still be working on the state change at that point.
    XSync(d, False);
    XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(d);
    return sent;
  });
}

// IsViewable requires the window and all its ancestors to be mapped, so a window whose frame is
// hidden does not count. One that is merely covered by others does.
bool XServer::window_viewable(const std::string& title) {
  return on_window(display_, title, [](Display* d, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  });
}

bool XServer::tooltip_shown() { return window_of_type_shown({"_NET_WM_WINDOW_TYPE_TOOLTIP"}); }

bool XServer::menu_shown() {
  return window_of_type_shown(
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_COMBO"});
}

// Looks only at direct children of the root, where tooltips and menus normally sit because they
// bypass the window manager and get no frame. The first visible window of a wanted type ends the
// search.
bool XServer::window_of_type_shown(std::initializer_list<const char*> types) {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  std::vector<Atom> wanted;
  for (const char* name : types) wanted.push_back(XInternAtom(d, name, False));
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool shown = false;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes a{};
      // A toolkit may keep a popup window unmapped between two uses, so the type alone does not
      // show that it is on screen. A window that went since the listing fails here and is passed
      // over too.
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      Atom actual = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &items, &after, &data) ==
              Success &&
          data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        // The property is a list of types in order of preference, and a match at any place in it
        // counts.
        for (unsigned long k = 0; k < items; ++k)
          shown = shown || std::find(wanted.begin(), wanted.end(), atoms[k]) != wanted.end();
        XFree(data);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return shown;
}

// Takes the root window with ImageMagick's import, so the picture holds everything on the display.
// A file from an earlier picture may already exist under this name, so the exit code has to be 0
// as well. An import that hangs is stopped after 20 s.
bool XServer::screenshot(const std::filesystem::path& png) {
  Child c = spawn({"import", "-window", "root", png.string()}, {{"DISPLAY", display_}});
  auto code = c.wait_exit(20s);
  if (!code) c.stop();
  return code && *code == 0 && std::filesystem::exists(png);
}

// Tries until the program listens: its socket file appears only some time after the start. Each
// attempt uses a new socket, as POSIX leaves the state of one unspecified after a failed connect.
bool ControlClient::connect(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path has to fit in 107 bytes on Linux, where sun_path holds 108. The zeroed last
        // byte keeps the text terminated.
        std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          fd_ = fd;
          return true;
        }
        ::close(fd);
        return false;
      },
      limit);
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

// One request and one answer, each a single line of JSON. Answers carry no number and are matched
// by their order alone, so calls on one client must not overlap. dump() escapes line breaks inside
// strings, so the newline added here is the only one in the request. Throws when the connection
// ends, when no answer comes and when the answer is not JSON.
nlohmann::json ControlClient::call(const nlohmann::json& request) {
  const std::string line = request.dump() + "\n";
  // Without MSG_NOSIGNAL, writing to a program that has ended would raise SIGPIPE and end the test
  // program instead of throwing here.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("control socket closed");
  // A busy machine can keep a page's script from running for a long while: a generous bound, and what
  // was asked when it passes.
  timeval tv{120, 0};
  // The bound applies to each recv, so an answer that comes in pieces gets the full time again
  // after each piece.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (buffer_.find('\n') == std::string::npos) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
      throw std::runtime_error(std::string(n == 0 ? "control socket closed" : "no answer in 120 s") +
                               " on the control socket to " + line.substr(0, 300));
    buffer_.append(buf, static_cast<size_t>(n));
  }
  const auto nl = buffer_.find('\n');
  std::string answer = buffer_.substr(0, nl);
  // What came after the newline stays in buffer_ and is the start of the next call's answer.
  buffer_.erase(0, nl + 1);
  return nlohmann::json::parse(answer);
}

// `body` is the body of a function, not an expression: it needs its own `return` to hand back a
// value, and it may use await. A script that fails comes back under "err" and is thrown, so
// callers polling a page that may be reloading have to catch it.
nlohmann::json ControlClient::eval(const std::string& window, const std::string& body) {
  auto a = call({{"op", "eval"}, {"window", window}, {"script", body}});
  if (a.contains("err")) throw std::runtime_error("eval failed: " + a["err"].dump());
  return a["ok"];
}

Profile::Profile() {
  // mkdtemp writes the chosen name over the X characters, which takes a writable array.
  char tmpl[] = "/tmp/vz-shell-XXXXXX";
  root = mkdtemp(tmpl);
  for (const char* d : {"appdata", "local", "home", "documents"}) std::filesystem::create_directories(root / d);
}

Profile::~Profile() {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Points the program at folders below the profile's root, so a test neither reads nor changes the
// settings of the user running it. spawn lays these entries over the inherited environment. The
// last entries suit a virtual display: no accessibility bridge, no accelerated compositing in
// WebKit and OpenGL drawn in software.
std::map<std::string, std::string> Profile::env(const std::string& display, const std::filesystem::path& socket) const {
  return {{"DISPLAY", display},
          {"APPDATA", (root / "appdata").string()},
          {"LOCALAPPDATA", (root / "local").string()},
          {"HOME", (root / "home").string()},
          {"XDG_DOCUMENTS_DIR", (root / "documents").string()},
          {"XDG_RUNTIME_DIR", root.string()},
          {"VZ_SHELL_TEST_SOCKET", socket.string()},
          {"VZ_MESSAGE_BOX_LOG", (root / "message-boxes.jsonl").string()},
          {"VZ_BROWSER_COMMAND", "true"},
          {"NO_AT_BRIDGE", "1"},
          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
          {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

std::string program_path() { return VZ_PROGRAM_PATH; }

#ifdef VZ_TEST_OUTPUT_DIR
std::filesystem::path output_dir() {
  std::filesystem::path dir = VZ_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}
#endif

// The program's output is discarded. One that runs out of time is stopped and counts as failed,
// just as one with a nonzero exit code.
bool run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::chrono::milliseconds limit) {
  Child c = spawn(argv, env);
  auto code = c.wait_exit(limit);
  if (!code) c.stop();
  return code && *code == 0;
}

// `name` forms the names of the socket and the log, so programs sharing a profile need different
// ones. Entries in `extra` win over the profile's. False means that the program did not start or
// did not take a connection within 30 s; its output is in the log files under the profile's root.
bool StudioProcess::start(const XServer& x, const Profile& p, const std::string& name,
                          const std::map<std::string, std::string>& extra) {
  const auto socket = p.root / (name + ".sock");
  auto env = p.env(x.display(), socket);
  for (const auto& [k, v] : extra) env[k] = v;
  child = spawn({program_path()}, env, p.root / (name + ".log"));
  return child.pid > 0 && control.connect(socket, std::chrono::seconds(30));
}

nlohmann::json StudioProcess::trace() { return control.call({{"op", "trace"}})["ok"]; }

bool StudioProcess::destroy() {
  // The message that ends the window goes out 200 ms later, so that this script can still answer.
  // Sent at once, it could take the control socket down first, and call would throw.
  control.call({{"op", "eval"},
                {"window", "main"},
                {"script",
                 "setTimeout(() => window.webkit.messageHandlers.vlvc.postMessage({cmd: "
                 "'plugin:window|destroy', args: {}}), 200); return 1"}});
  auto code = child.wait_exit(std::chrono::seconds(20));
  return code.has_value() && *code == 0;
}

// The mark lives on the page's window object and is gone after a reload, so its absence shows the
// new page. Meant for polling: an eval that fails during the change of pages counts as not yet.
bool new_page(ControlClient& control, const std::string& window) {
  try {
    return control.eval(window, "return !window.__vzOldPage") == true;
  } catch (const std::exception&) {
    return false;  // between the pages
  }
}

// Holds a picture back until the page is at rest: fonts loaded, finite animations finished, two
// frames drawn. Endless animations such as a spinner are left out, as they would never finish.
// Frame callbacks run before painting, so the second one shows that the first frame is through. A
// timer of 10 s runs against all this. Neither a timeout nor a script error fails the caller; both
// are only printed.
void wait_painted(ControlClient& control, const std::string& window) {
  static const char* kPainted = R"(
    const painted = (async () => {
      await document.fonts.ready;
      const finite = document.getAnimations().filter(a => a.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(finite.map(a => a.finished.catch(() => undefined)));
      for (let i = 0; i < 2; i++) await new Promise(r => requestAnimationFrame(r));
      return true;
    })();
    return await Promise.race([painted, new Promise(r => setTimeout(() => r(false), 10000))]);)";
  bool done = false;
  try {
    done = control.eval(window, kPainted) == true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the %s window's page did not answer before its picture: %s\n", window.c_str(), e.what());
    return;
  }
  if (!done)
    std::fprintf(stderr, "the %s window's page was still drawing after 10 s; its picture is taken\n", window.c_str());
}

// Returns one text per fault, and an empty list when the visible page has none. It checks that the
// fields of each shown dialog stay inside the dialog's content box, and that no visible text holds
// an English unit as a word of its own. Units match whole words and their exact case: "10 ms" is
// reported, "items" is not.
std::vector<std::string> dialog_faults(ControlClient& control, const std::string& window) {
  // Wrappers without side padding that hold one child are stepped through to reach the box that
  // sets the margins. With its left edge at 100, a border of 1, an inner width of 398 and paddings
  // of 16, fields may span 117 to 483, give or take half a pixel. An option in a closed list has
  // no boxes of its own, so its select decides whether it is visible.
  const nlohmann::json faults = control.eval(window, R"(
    const faults = [];
    const side = (e) => { const s = getComputedStyle(e); return parseFloat(s.paddingLeft) + parseFloat(s.paddingRight); };
    for (const dialog of document.querySelectorAll('[role=dialog]')) {
      if (!dialog.getClientRects().length) continue;
      const title = dialog.querySelector('h2, h3')?.textContent ?? dialog.className;
      let box = dialog.querySelector('.dialog-scroll-body') ?? dialog;
      while (side(box) === 0 && box.children.length === 1) box = box.children[0];
      const r = box.getBoundingClientRect(), s = getComputedStyle(box);
      const left = r.left + box.clientLeft + parseFloat(s.paddingLeft);
      const right = r.left + box.clientLeft + box.clientWidth - parseFloat(s.paddingRight);
      for (const f of box.querySelectorAll('input:not([type=hidden]), select, textarea')) {
        const b = f.getBoundingClientRect();
        if (!f.getClientRects().length || b.width === 0) continue;
        if (b.left < left - 0.5 || b.right > right + 0.5)
          faults.push(`${title}: the field ${f.name || f.type} at ${b.left.toFixed(1)}..${b.right.toFixed(1)} ` +
                      `leaves the content box ${left.toFixed(1)}..${right.toFixed(1)}`);
      }
    }
    const unit = /^(ms|s|sec|min|Hz|kHz|kbps|kbit|px)$/;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n; (n = walker.nextNode()); ) {
      const range = document.createRange();
      range.selectNodeContents(n);
      const option = n.parentElement?.closest('option')?.closest('select');
      if (!(option ? option.getClientRects().length : range.getClientRects().length)) continue;
      // File paths (the profile's folder has a random name) are left out.
      const text = n.textContent.replace(/(?:\/[^\s/]+){2,}/g, '');
      const word = text.split(/[^\p{L}]+/u).find((w) => unit.test(w));
      if (word) faults.push(`the text ${JSON.stringify(n.textContent.trim())} holds the English unit "${word}"`);
    }
    return faults;)");
  return faults.get<std::vector<std::string>>();
}

// Builds a script expression, not a result: it goes in as the `find` argument of locate, click and
// the like, and yields undefined when no button fits. The label must equal the trimmed text or the
// aria-label in full. dump() quotes and escapes it, so quotes inside a label do no harm.
std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + nlohmann::json(label).dump() +
         " || b.getAttribute('aria-label') === " + nlohmann::json(label).dump() + ")";
}

// Builds a script for eval that stores `items` entries and reloads the page. item_fields is pasted
// into an object literal inside the loop and may use its counter: "id: i" with 3 items gives ids 0
// to 2. `settings` is pasted as statements that run after the storing. The script waits for the
// transaction to complete, so the data is there before the reload, and the 50 ms delay lets its
// answer out first. new_page tells when the reload is through.
std::string store_catalog_script(int items, const std::string& item_fields, const std::string& settings) {
  return kMarkOldPage + std::string("const n = ") + std::to_string(items) + R"(;
  const media = [];
  for (let i = 0; i < n; i++) media.push({ )" +
         item_fields + R"( });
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
  )" + settings +
         R"(
  setTimeout(() => location.reload(), 50);
  return true;)";
}

namespace {
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Runs `body` in the page with `el` bound to what `find` names; a script error comes back as its text.
nlohmann::json on_element(const Page& page, const std::string& find, const std::string& body) {
  try {
    return page.control.eval(page.label, "const el = " + find + "; " + body);
  } catch (const std::exception& e) {
    // An error text never equals the `true` that polling callers compare with, so they go on
    // asking, and it still shows up in their messages.
    return e.what();
  }
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}
}  // namespace

// Gives xdotool's exit code, or -1 if it could not be started or had not ended after 30 s. The
// process id and a running number keep the output files of separate calls apart. Both files are
// read before they are removed, whatever the exit code, so that a failure can be explained.
int DesktopInput::run(const std::vector<std::string>& args, std::string* out, std::string* err) {
  const auto file =
      std::filesystem::temp_directory_path() / ("vz-xdo-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_));
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c = spawn(argv, {{"DISPLAY", display_}}, file);
  auto code = c.wait_exit(30s);
  if (!code) c.stop();
  if (out) *out = read_text(file);
  if (err) *err = trimmed(read_text(file.string() + ".err"));
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(file.string() + ".err", ec);
  return code ? *code : -1;
}

bool DesktopInput::xdotool(const std::vector<std::string>& args, const std::string& what) {
  std::string err;
  const int code = run(args, nullptr, &err);
  if (code == 0) return true;
  std::fprintf(stderr, "xdotool %s%s: %s%s%s\n", joined(args).c_str(), what.empty() ? "" : (" for " + what).c_str(),
               code < 0 ? "no end in 30 s" : ("exit " + std::to_string(code)).c_str(), err.empty() ? "" : ": ",
               err.c_str());
  return false;
}

// Gives the window's id as xdotool prints it, or an empty string after the limit. The id should be
// looked up anew for each action, since a window may be mapped again.
std::string DesktopInput::window(const std::string& title, std::chrono::milliseconds limit) {
  std::string wid, err;
  int code = 0;
  // A window being mapped (or mapped again) is not there for a moment: asked again until one is viewable.
  wait_until(
      [&] {
        std::string out;
        // xdotool takes the name as a regular expression. The anchors keep "Settings" from also
        // finding "Settings 2", and special characters in a title act as a pattern. Of several
        // matches the first line is used.
        code = run({"search", "--onlyvisible", "--name", "^" + title + "$"}, &out, &err);
        wid = code == 0 ? trimmed(out.substr(0, out.find('\n'))) : "";
        return !wid.empty();
      },
      limit);
  if (wid.empty())
    std::fprintf(stderr, "no viewable window titled %s after %lld ms (xdotool search: exit %d%s%s)\n", title.c_str(),
                 static_cast<long long>(limit.count()), code, err.empty() ? "" : ": ", err.c_str());
  return wid;
}

// Polls the page with a script that answers with the element's centre as [x, y], or with a text
// saying why it cannot be used yet. The centre is measured from the top left of the page's
// viewport, and callers pass it on as a place in the window. The two agree only while the page
// fills its window from the corner at a scale of 1.
std::optional<std::pair<int, int>> DesktopInput::locate(const Page& page, const std::string& find, const Press& how) {
  // Not ready yet answers why (shown when the wait ends without it).
  std::string script = "const el = " + find + "; if (!el) return 'not in the page'; ";
  if (how.enabled) script += "if (el.disabled || el.closest('[aria-disabled=true]')) return 'disabled'; ";
  script +=
      "el.scrollIntoView({block: 'nearest'}); const b = el.getBoundingClientRect(); "
      "if (b.width < 1 || b.height < 1) return `no size (${b.width}x${b.height}) in a page ${innerWidth} wide`; "
      "const x = Math.round(b.left + b.width / 2), y = Math.round(b.top + b.height / 2); ";
  // A press goes to whatever lies on top at that point. The topmost element must therefore be the
  // wanted one or something inside it, such as the icon of a button.
  script += how.uncovered ? "const hit = document.elementFromPoint(x, y); "
                            "if (!hit || !(hit === el || el.contains(hit))) return `covered at ${x},${y} by ` + "
                            "(hit ? hit.tagName + (hit.getAttribute('class') ? '.' + hit.getAttribute('class') : '') + "
                            "(hit.closest('.modal-backdrop') ? ' showing \u00ab' + "
                            "hit.closest('.modal-backdrop').innerText.slice(0, 200).replace(/\\s+/g, ' ') + '\u00bb' : "
                            "'') : 'nothing'); "
                            "return [x, y];"
                          : "return [x, y];";
  nlohmann::json r, last;
  int same = 0;
  std::string failure;
  const bool shown = wait_until(
      [&] {
        try {
          r = page.control.eval(page.label, script);
        } catch (const std::exception& e) {
          failure = e.what();
          return false;
        }
        // Still moving (a dialog opening, a list scrolling) until the same place comes `still` times.
        same = r.is_array() && r == last ? same + 1 : 0;
        last = r;
        // With `still` at 3, the first sight of a place gives same = 0, the second 1 and the third
        // 2, and 2 + 1 ends the wait. A different place starts the count again.
        return same + 1 >= how.still;
      },
      how.limit);
  if (!shown) {
    std::fprintf(stderr, "nothing shown in %s after %lld ms for %s: %s %s\n", page.label.c_str(),
                 static_cast<long long>(how.limit.count()), find.c_str(),
                 r.is_array() ? "still moving" : r.dump().c_str(), failure.c_str());
    return std::nullopt;
  }
  return std::make_pair(r[0].get<int>(), r[1].get<int>());
}

bool DesktopInput::click(const Page& page, const std::string& find, const Press& how) {
  const auto at = locate(page, find, how);
  // The limit counts separately for finding the element and for each window lookup, so a failing
  // click can take longer than how.limit.
  return at && click_at(page.title, *at, how, find);
}

// Moves and presses in a single xdotool command, so no other call can shift the pointer in
// between. A double click at 40,60 becomes: mousemove --window <id> 40 60 click --repeat 2 1.
bool DesktopInput::click_at(const std::string& title, std::pair<int, int> at, const Press& how,
                            const std::string& what) {
  std::vector<std::string> press{"click", "--repeat", std::to_string(how.repeat)};
  // A delay of 0 leaves out the option, so xdotool's own default pace applies. Typing and keys
  // below do the same.
  if (pace_.click_delay > 0) press.insert(press.end(), {"--delay", std::to_string(pace_.click_delay)});
  press.push_back(std::to_string(how.button));
  // A window mapped again (raised, restacked) can answer a stale id once: looked up again and tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string wid = window(title, how.limit);
    if (wid.empty()) break;
    std::vector<std::string> args{"mousemove", "--window", wid, std::to_string(at.first), std::to_string(at.second)};
    args.insert(args.end(), press.begin(), press.end());
    if (xdotool(args, what)) return true;
  }
  std::fprintf(stderr, "click: not pressed in %s at %d,%d on %s\n", title.c_str(), at.first, at.second, what.c_str());
  return false;
}

bool DesktopInput::open_menu(const Page& page, const std::string& name) {
  // A window that is still widening folds and unfolds its menu: the "Меню" button can be gone by the time
  // it is pressed. Then the menu is laid out in full, so the state is read again and the menu pressed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The page width when the menu is collapsed, 0 when it is laid out in full.
    nlohmann::json collapsed_at;
    try {
      collapsed_at = page.control.eval(
          page.label, "return document.querySelector('.main-menu.collapsed:not(.open)') ? innerWidth : 0");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "menu %s: %s\n", name.c_str(), e.what());
      return false;
    }
    if (!collapsed_at.is_number() || collapsed_at.get<int>() == 0) break;
    std::fprintf(stderr, "menu %s: collapsed in a page %d wide, opened through its button\n", name.c_str(),
                 collapsed_at.get<int>());
    // The short limit makes a button that vanished show up soon, so that the next round reads the
    // menu's state again instead of waiting for something that is gone.
    if (click(page, "document.querySelector('.main-menu-toggle')", {.limit = std::chrono::seconds(2)})) break;
    // Checked only after a failed press, so the last round may run past the 10 s.
    if (std::chrono::steady_clock::now() > until) return false;
  }
  return click(page, button(name));
}

// Moves the pointer without pressing, so a disabled or covered element will do as well. The place
// still has to come to rest first.
bool DesktopInput::hover(const Page& page, const std::string& find) {
  const auto at = locate(page, find, {.enabled = false, .uncovered = false});
  if (!at) return false;
  const std::string wid = window(page.title);
  return !wid.empty() &&
         xdotool({"mousemove", "--window", wid, std::to_string(at->first), std::to_string(at->second)}, find);
}

// The keys go to whatever holds the keyboard focus; callers that mean a certain field go through
// focus_field first.
bool DesktopInput::type(const std::string& text) {
  std::vector<std::string> args{"type"};
  if (pace_.type_delay > 0) args.insert(args.end(), {"--delay", std::to_string(pace_.type_delay)});
  args.push_back(text);
  return xdotool(args);
}

// For failure messages: the window's id and title as one text, or "none" when the focus cannot be
// read.
std::string DesktopInput::focused_window() {
  std::string id, name;
  if (run({"getwindowfocus"}, &id, nullptr) != 0) return "none";
  id = trimmed(id);
  run({"getwindowname", id}, &name, nullptr);
  return id + " " + trimmed(name);
}

// Clicks the field, then waits until the page itself names it as its active element. Typing needs
// two things, the window system's focus on the window and the page's on the field, so the failure
// message shows both.
bool DesktopInput::focus_field(const Page& page, const std::string& find, std::chrono::milliseconds limit) {
  auto ask = [&](const std::string& body) { return on_element(page, find, body); };
  if (!click(page, find)) return false;
  if (wait_until([&] { return ask("return !!el && document.activeElement === el") == true; }, limit)) return true;
  std::fprintf(stderr, "focus on %s: not there after %lld ms; the page's focus is on %s, the window system's on %s\n",
               find.c_str(), static_cast<long long>(limit.count()),
               ask("const a = document.activeElement; return a ? a.tagName + ' ' + (a.getAttribute('name') ?? "
                   "a.className) : null")
                   .dump()
                   .c_str(),
               focused_window().c_str());
  return false;
}

// Relies on type_into having installed the key recorder, on the field holding exactly `shown`, and
// on the caret standing at its end. Each character gets up to five attempts. After "ab", the
// letter "я" is done when the field reads "abя"; with another character in its place, that one is
// erased and "я" typed again.
bool DesktopInput::type_each(const Page& page, const std::string& find, std::string shown, const std::string& text,
                             std::chrono::milliseconds limit) {
  auto ask = [&](const std::string& body) { return on_element(page, find, body); };
  // Names of one character stand for printable keys, so a modifier such as "Shift" alone does not
  // count. "Unidentified" does, because the press has then reached the page even though its
  // character was lost.
  auto arrived = [&] {
    return ask("return window.__vzKeysSeen.some((k) => k.length === 1 || k === 'Unidentified')") == true;
  };
  // xdotool types a character the keyboard map lacks (Cyrillic on the test server's map) by putting it on a
  // spare key for its press and taking it off again; a busy page that reads the key after that gets another
  // character or none ("Unidentified"). So such text goes in one character at a time, each looked at once the
  // page has its key and mended as a presenter mends a typo.
  for (const char* at = text.c_str(); *at;) {
    // Steps by whole characters, not bytes: a Cyrillic letter takes two bytes in UTF-8. The text
    // has to be valid UTF-8.
    const char* next = g_utf8_next_char(at);
    const std::string one(at, next);
    const std::string want = shown + one;
    bool in = false;
    for (int attempt = 0; attempt < 5 && !in; ++attempt) {
      // Emptied before each attempt, so that `arrived` speaks for this press and not for an
      // earlier one.
      ask("window.__vzKeysSeen = []; return null");
      const bool plain = static_cast<unsigned char>(one[0]) < 0x80;
      // The 400 ms leave a busy page more time to read a character from its spare key; ASCII keeps
      // the normal pace.
      if (!xdotool({"type", "--delay", plain ? std::to_string(pace_.type_delay) : "400", one})) return false;
      if (!wait_until(arrived, limit)) return false;
      const nlohmann::json value = ask("return el.value");
      in = value == want;
      // An unchanged field means that the character was lost. There is nothing to erase then, and
      // a BackSpace would take a good character away.
      if (in || value == shown) continue;
      std::fprintf(stderr, "type into %s: %s came out as %s; mended\n", find.c_str(),
                   nlohmann::json(one).dump().c_str(), value.dump().c_str());
      // The field must hold `shown` again before the next attempt, or that one would build on a
      // wrong text.
      if (!key("BackSpace") || !wait_until([&] { return ask("return el.value") == shown; }, limit)) return false;
    }
    if (!in) return false;
    shown = want;
    at = next;
  }
  return true;
}

// Adds to what the field already holds, whereas retype replaces it: a field with "ab" given "cd"
// must end as "abcd". The comparison is with the whole value, so lost, doubled or altered
// characters all show up.
bool DesktopInput::type_into(const Page& page, const std::string& find, const std::string& text,
                             std::chrono::milliseconds limit) {
  auto ask = [&](const std::string& body) { return on_element(page, find, body); };
  if (!focus_field(page, find, limit)) return false;
  // Every key the page receives from here on, in the capture phase of its window.
  const nlohmann::json before =
      ask("window.__vzKeysSeen = []; if (!window.__vzKeysListened) { window.__vzKeysListened = true; "
          "addEventListener('keydown', (e) => window.__vzKeysSeen.push(e.key), true); } return el.value");
  if (!before.is_string()) {
    std::fprintf(stderr, "type into %s: no value to read (%s)\n", find.c_str(), before.dump().c_str());
    return false;
  }
  const std::string want = before.get<std::string>() + text;
  // Plain ASCII goes in with one xdotool call. A single byte from 0x80 up, the mark of any other
  // UTF-8 character, sends the whole text through type_each.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (!type(text)) return false;
  } else if (!type_each(page, find, before.get<std::string>(), text, limit)) {
    return false;
  }
  if (wait_until([&] { return ask("return el.value") == want; }, limit)) return true;
  std::fprintf(stderr,
               "type into %s: after %lld ms the field holds %s, not %s; keys the page received: %s; the "
               "window system's focus is on %s\n",
               find.c_str(), static_cast<long long>(limit.count()), ask("return el.value").dump().c_str(),
               nlohmann::json(want).dump().c_str(), ask("return window.__vzKeysSeen").dump().c_str(),
               focused_window().c_str());
  return false;
}

// Gives the page's window the focus first; --sync waits until it has it, as the keys would
// otherwise reach the window that had it before.
bool DesktopInput::key(const Page& page, const std::string& keys) {
  const std::string wid = window(page.title);
  return !wid.empty() && xdotool({"windowfocus", "--sync", wid}) && key(keys);
}

// Names are separated by spaces and pressed in that order: "ctrl+a Delete" is two presses, the
// first one a chord.
bool DesktopInput::key(const std::string& keys) {
  std::vector<std::string> args{"key"};
  if (pace_.key_delay > 0) args.insert(args.end(), {"--delay", std::to_string(pace_.key_delay)});
  std::istringstream names(keys);
  for (std::string k; names >> k;) args.push_back(k);
  return xdotool(args);
}

// Replaces the whole content: Ctrl+A selects it and the typing overwrites the selection. True
// means that the keys were sent, not that the field took the text.
bool DesktopInput::retype(const Page& page, const std::string& find, const std::string& text) {
  auto value = [&]() -> nlohmann::json {
    try {
      return page.control.eval(page.label, "const el = " + find + "; return el ? el.value : null");
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // A busy page moves its focus late: keys sent before it reached the field would go elsewhere.
  if (!focus_field(page, find, std::chrono::seconds(60))) return false;
  if (!key("ctrl+a") || !type(text)) return false;
  // The keys reach a loaded page late; Tab must not leave the field before they are in. A field that
  // normalises what it is given (a number, a date) may never show the typed text itself: that is said,
  // and the caller's own checks tell whether it took it.
  if (!wait_until([&] { return value() == text; }, std::chrono::seconds(15)))
    std::fprintf(stderr, "retype %s: the field shows %s after typing %s\n", find.c_str(), value().dump().c_str(),
                 nlohmann::json(text).dump().c_str());
  // Leaving the field is what makes a browser fire its change event, on which a page may wait
  // before it uses the value.
  return key("Tab");
}

// Drags from a point in the window titled `from` to an element of the page. `height` picks the
// vertical place as a fraction of the element: with its top at 200 and a height of 40, 0.25 drops
// at 210 and 0.5 at 220. After the button goes down there is no early return, so failed moves are
// printed and the release still follows.
bool DesktopInput::drag_onto(const std::string& from, int x, int y, const Page& page, const std::string& find,
                             const std::function<void()>& before_release, double height) {
  const std::string source = window(from), target = window(page.title);
  if (source.empty() || target.empty()) return false;
  nlohmann::json box;
  try {
    box = page.control.eval(page.label, "const el = " + find +
                                            "; if (!el) return null; const b = el.getBoundingClientRect(); return "
                                            "[Math.round(b.left + b.width / 2), Math.round(b.top + b.height * " +
                                            std::to_string(height) + ")];");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drag: %s\n", e.what());
    return false;
  }
  if (!box.is_array()) {
    std::fprintf(stderr, "drag: nothing shown for %s\n", find.c_str());
    return false;
  }
  auto pause = [] { std::this_thread::sleep_for(120ms); };
  if (!xdotool({"mousemove", "--window", source, std::to_string(x), std::to_string(y), "mousedown", "1"}, from))
    return false;
  // Toolkits start a drag only after the pointer has moved some distance with the button down.
  // Four steps of 6 pixels make 24 each way, and the pauses let each one be handled as a motion of
  // its own. The "--" keeps -6 from being read as an option.
  for (int i = 0; i < 4; ++i) {
    pause();
    xdotool({"mousemove_relative", "--", "-6", "-6"}, from);
  }
  const int tx = box[0].get<int>(), ty = box[1].get<int>();
  // Comes in from 60 pixels to the right and ends on the spot itself, so the target sees several
  // movements over it and not just one jump.
  for (int dx : {60, 30, 10, 0}) {
    pause();
    xdotool({"mousemove", "--window", target, std::to_string(tx + dx), std::to_string(ty)}, find);
  }
  std::this_thread::sleep_for(400ms);
  // Runs while the button is still down, the moment at which a caller can look at the marks a page
  // shows for a pending drop.
  if (before_release) before_release();
  return xdotool({"mouseup", "1"}, find);
}

// Asks the window manager to make the window active and checks that it did, asking again about
// every 5 s until the limit. With a limit of 12 s there are waits of roughly 5, 5 and 2 s.
bool DesktopInput::activate(const std::string& title, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Never less than a second, so that a last attempt has a fair chance: with 300 ms left it still
  // gives 1000. The whole call may therefore overrun its limit a little.
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1000),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
  };
  std::string wid, active, err;
  for (int attempt = 1;; ++attempt) {
    wid = window(title, left());
    if (wid.empty()) return false;
    if (!xdotool({"windowactivate", wid}, title)) {
      // A window manager that no longer answers for the active window (seen once under load, its
      // _NET_ACTIVE_WINDOW support gone): the window is raised and given the keyboard focus directly.
      xdotool({"windowraise", wid}, title);
      std::string out;
      // Here the X focus is compared, not the active window: the latter is a property that the
      // window manager keeps, and it is the one that failed to answer.
      if (xdotool({"windowfocus", "--sync", wid}, title) && run({"getwindowfocus"}, &out, &err) == 0 &&
          trimmed(out) == wid) {
        std::fprintf(stderr, "window %s (%s) focused without the window manager\n", title.c_str(), wid.c_str());
        return true;
      }
    }
    const bool done = wait_until(
        [&] {
          std::string out;
          active = run({"getactivewindow"}, &out, &err) == 0 ? trimmed(out) : "";
          return active == wid;
        },
        std::min(std::chrono::milliseconds(5000), left()));
    if (done) return true;
    if (std::chrono::steady_clock::now() >= end) break;
    std::fprintf(stderr, "window %s (%s) not active after activation %d: asked again\n", title.c_str(), wid.c_str(),
                 attempt);
  }
  std::string name;
  if (!active.empty() && run({"getwindowname", active}, &name, nullptr) != 0) name.clear();
  std::fprintf(stderr, "window %s (%s) not active after %lld ms; active: %s %s%s\n", title.c_str(), wid.c_str(),
               static_cast<long long>(limit.count()), active.empty() ? "none" : active.c_str(), trimmed(name).c_str(),
               err.empty() ? "" : (" (" + err + ")").c_str());
  return false;
}

// Unlike XServer::resize_window, this does not take the window out of the maximised state. xdotool
// does not wait for the new size here, so a caller that needs it has to check.
bool DesktopInput::resize(const std::string& title, int width, int height) {
  const std::string wid = window(title);
  return !wid.empty() && xdotool({"windowsize", wid, std::to_string(width), std::to_string(height)}, title);
}

bool DesktopInput::move(const std::string& title, int x, int y) {
  const std::string wid = window(title);
  return !wid.empty() && xdotool({"windowmove", wid, std::to_string(x), std::to_string(y)}, title);
}

// Reads lines such as X=120 and Y=80 into {120, 80}. A window or geometry that cannot be read
// gives {-1, -1}, and a coordinate missing from the output stays at -1.
std::pair<int, int> DesktopInput::position(const std::string& title) {
  const std::string wid = window(title);
  std::string out, err;
  if (wid.empty() || run({"getwindowgeometry", "--shell", wid}, &out, &err) != 0) {
    std::fprintf(stderr, "no position of %s: %s\n", title.c_str(), err.c_str());
    return {-1, -1};
  }
  int x = -1, y = -1;
  if (const auto at = out.find("X="); at != std::string::npos) std::sscanf(out.c_str() + at, "X=%d", &x);
  if (const auto at = out.find("Y="); at != std::string::npos) std::sscanf(out.c_str() + at, "Y=%d", &y);
  return {x, y};
}

}  // namespace vz::test
