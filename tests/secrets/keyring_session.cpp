/*
 * Gives the test process its own home folders, session bus and gnome-keyring, and takes them down
 * again. The constructor works in a fixed order: folders and environment, bus daemon, the address
 * it prints, keyring, then polling until the secret service has a name owner. Each child inherits
 * the environment as it stands when forked, so the variables must be set before the process that
 * needs them starts. They are set for the whole process and are not restored by the destructor.
 */
#include "keyring_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vz::test {
namespace {

// A negative descriptor means /dev/null for that stream. The parent gets the pid at once: a
// program that cannot be executed shows up only as a child that exits with 127.
pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 clears the close-on-exec flag on the copy, so descriptors 0 and 1 survive exec while
    // the original pipe ends, opened with O_CLOEXEC, are closed.
    if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    int devnull = ::open("/dev/null", O_RDWR);
    if (stdin_fd < 0) ::dup2(devnull, 0);
    if (stdout_fd < 0) ::dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Asks with SIGTERM, waits up to 100 x 20 ms = 2 s, then kills. The child is reaped either way,
// and the pid becomes -1 so that a second call does nothing.
void stop(pid_t& pid) {
  // Also keeps kill from getting 0 or -1, which stand for a whole process group or every process
  // that may be signalled.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A failed call counts as "not there yet", which lets the constructor simply ask again. One call
// takes at most 2 s.
bool secret_service_present(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (r == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

}  // namespace

KeyringSession::KeyringSession() {
  // Must be a writable array: mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/vz-keyring-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const char* d : {"home", "runtime", "data", "config"}) std::filesystem::create_directories(root_ / d);
  // The XDG rules want the runtime folder open to its owner only.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);

  // A session bus of our own without service activation, so nothing but our keyring answers.
  const auto config = root_ / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type>\n"
                           "<listen>unix:path=" +
                               (root_ / "runtime" / "bus").string() +
                               "</listen>\n"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, -1, out[1]);
  ::close(out[1]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The address may arrive in pieces, so text is gathered up to the line end. Poll waits 200 ms at
  // most, which keeps the 10 s limit in force when nothing comes. The parent has closed its write
  // end, so a daemon that dies gives end of file and leaves the loop.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  ::close(out[0]);
  if (line.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon gave no address");
  address_ = line.substr(0, line.find('\n'));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

  // The keyring unlocks (creating the login keyring on first use) with the password on its standard
  // input: here an empty one.
  int in[2];
  // Close-on-exec matters here: a copy of the write end left in the keyring would keep its own
  // input from ever ending.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
  ::close(in[0]);
  // Without the line end the daemon takes end of input for no password and makes no login keyring.
  if (::write(in[1], "\n", 1) != 1) throw std::runtime_error("cannot hand the keyring its password");
  ::close(in[1]);

  GError* error = nullptr;
  // Finds the private bus through DBUS_SESSION_BUS_ADDRESS, so it must come after that variable is
  // set.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    throw std::runtime_error("cannot connect to the private session bus");
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool ready = false;
  while (!(ready = secret_service_present(bus)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Released before the check, so the connection is dropped on success and on failure.
  g_object_unref(bus);
  if (!ready) throw std::runtime_error("gnome-keyring did not take org.freedesktop.secrets within 15 s");
}

KeyringSession::~KeyringSession() {
  // The keyring is a client of the bus, so it goes first.
  stop(keyring_pid_);
  stop(bus_pid_);
  std::error_code ec;
  // The error-code form does not throw for a file that cannot be removed, as a destructor must
  // not.
  std::filesystem::remove_all(root_, ec);
}

}  // namespace vz::test
