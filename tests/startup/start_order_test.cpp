// The order of the start, with recording steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/studio_run.h"
#include "support/result_text.h"

namespace vz {
namespace {

// Every override appends a word to log, so a test can compare the exact sequence of calls
// run_entry made. The two failure fields are empty by default, which lets those steps succeed;
// both steps log before they answer, so a failing step still shows in the log.
class RecordingSteps final : public StartSteps {
 public:
  std::vector<std::string> log;
  std::optional<ProfileLockFailure> lock_failure;
  std::optional<std::string> context_failure;

  void run_update_helper() override { log.push_back("update-helper"); }
  std::optional<ProfileLockFailure> take_profile_lock() override {
    log.push_back("lock");
    return lock_failure;
  }
  void report_profile_lock_failure(ProfileLockFailure f) override {
    // Only the kind of failure is logged, so the tests can tell a lock held by another from one
    // that failed otherwise.
    log.push_back(f.held_by_other ? "report-held" : "report-other");
  }
  void create_builder() override { log.push_back("builder"); }
  void set_page_load_hook() override { log.push_back("page-load-hook"); }
  void add_window_event_listener() override { log.push_back("window-listener"); }
  void register_managed_states() override { log.push_back("states"); }
  void register_dialogs() override { log.push_back("dialogs"); }
  void set_setup_step() override { log.push_back("setup"); }
  void set_command_handler() override { log.push_back("command-handler"); }
  Result<void> produce_context() override {
    log.push_back("context");
    if (context_failure) return fail(*context_failure);
    return {};
  }
  void build_and_run() override { log.push_back("run"); }
  void fatal(const std::string& text) override { log.push_back("fatal " + text); }
};

using Log = std::vector<std::string>;

TEST(StartOrder, BuildsInTheFixedOrderAfterTakingTheLock) {
  RecordingSteps s;
  EXPECT_EQ(run_entry({"velvicast-studio"}, s), 0);
  // The whole log is compared, so a missing, repeated or swapped step fails the test, and so does
  // a stray update-helper or fatal entry.
  EXPECT_EQ(s.log, (Log{"lock", "builder", "page-load-hook", "window-listener", "states", "dialogs", "setup",
                        "command-handler", "context", "run"}));
}

TEST(StartOrder, ARefusedLockReportsAndBuildsNothing) {
  for (bool held : {true, false}) {
    RecordingSteps s;
    s.lock_failure = ProfileLockFailure{held, held ? "" : "APPDATA недоступен"};
    // A refused lock still returns 0, so only the log tells this run from a full one.
    EXPECT_EQ(run_entry({"velvicast-studio"}, s), 0);
    EXPECT_EQ(s.log, (Log{"lock", held ? "report-held" : "report-other"}));
  }
}

TEST(StartOrder, TheUpdateHelperArgumentCountsOnlyInFirstPlace) {
  struct Case {
    std::vector<std::string> args;
    bool helper;
  };
  // Index 0 is the program, so first place means index 1. With {"p", "x", flag} the flag sits at
  // index 2 and is ignored, and a flag with "=1" appended does not match either.
  for (const Case& c :
       {Case{{"p", "--studio-apply-portable-update"}, true}, Case{{"p", "--studio-apply-portable-update", "x"}, true},
        Case{{"p", "x", "--studio-apply-portable-update"}, false}, Case{{"p"}, false},
        Case{{"p", "--studio-apply-portable-update=1"}, false}}) {
    RecordingSteps s;
    EXPECT_EQ(run_entry(c.args, s), 0);
    EXPECT_EQ(s.log.front() == "update-helper", c.helper) << c.args.back();
    if (c.helper) {
      EXPECT_EQ(s.log.size(), 1u) << "the helper takes no lock and builds nothing";
    }
  }
}

TEST(StartOrder, AContextFailureIsFatalAndNothingRuns) {
  RecordingSteps s;
  s.context_failure = "broken";
  run_entry({"p"}, s);
  // The last entry shows that nothing follows the fatal report; the count below also rules out a
  // run before it.
  EXPECT_EQ(s.log.back(), "fatal broken");
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "run"), 0);
}

TEST(ConfigurationThread, RunsTheWorkWithAnEightMebibyteStack) {
  size_t stack = 0;
  // The lambda asks about pthread_self(), so it must run on the new thread to measure that
  // thread's stack. It writes to a local captured by reference, so the check below relies on the
  // work being finished when the call returns.
  auto failure = testing_result::failure_of(run_on_config_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_FALSE(failure.has_value());
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace vz
