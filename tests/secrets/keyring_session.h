// A private D-Bus session bus with gnome-keyring's secret service, started for one test process.
// Everything lives in a temporary folder (HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME) that goes with it.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vz::test {

class KeyringSession {
 public:
  // Starts dbus-daemon and `gnome-keyring-daemon --unlock` (empty password on its standard input) and
  // waits, at most 15 s, until the secret service owns its bus name. Throws on failure.
  KeyringSession();
  ~KeyringSession();
  const std::string& bus_address() const { return address_; }

 private:
  std::filesystem::path root_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace vz::test
