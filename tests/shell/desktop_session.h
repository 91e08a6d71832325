// A private X display (Xvfb) with the openbox window manager, the studio program started on it, and its
// test control socket. Everything is started by the tests and stopped with bounded waits.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& out_file = {});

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
  bool screenshot(const std::filesystem::path& png);

 private:
  std::string display_;
  Child xvfb_, wm_;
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

// A script expression for the first button whose text or accessible label is `label`.
std::string button(const std::string& label);

}  // namespace vz::test
