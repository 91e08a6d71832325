// The process entry and the order in which the application is put together and started.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "startup/profile_lock.h"

namespace vz {

inline constexpr const char* kUpdateHelperArgument = "--studio-apply-portable-update";
inline constexpr int kFatalStartExitCode = 101;

// The steps of the start, in the order run_application calls them. The program's implementation builds the
// real shell; tests record the order.
class StartSteps {
 public:
  virtual ~StartSteps() = default;
  virtual void run_update_helper() = 0;
  // Takes and keeps the profile lock; the failure when it is refused.
  virtual std::optional<ProfileLockFailure> take_profile_lock() = 0;
  virtual void report_profile_lock_failure(ProfileLockFailure failure) = 0;
  virtual void create_builder() = 0;
  virtual void set_page_load_hook() = 0;
  virtual void add_window_event_listener() = 0;
  virtual void register_managed_states() = 0;
  virtual void register_dialogs() = 0;
  virtual void set_setup_step() = 0;
  virtual void set_command_handler() = 0;
  // Produces the application context on the configuration thread; the failure's text when it fails.
  virtual Result<void> produce_context() = 0;
  // Builds the application and runs the event loop; the real one does not return.
  virtual void build_and_run() = 0;
  // Ends the start: writes `text` to standard error and exits with 101.
  virtual void fatal(const std::string& text) = 0;
};

// True when the first argument after the program's path asks for the update helper.
bool update_helper_requested(const std::vector<std::string>& args);

// The entry: the update helper or the application run. Returns the exit code of the paths that return.
int run_entry(const std::vector<std::string>& args, StartSteps& steps);
void run_application(StartSteps& steps);

// Runs `work` on a fresh thread with an 8 MiB stack and waits for it; the thread's start failure text
// when it cannot be started.
Result<void> run_on_config_thread(const std::function<void()>& work);

}  // namespace vz
