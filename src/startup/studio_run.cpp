/*
 * Chooses between the update helper and the normal start, then drives the StartSteps in a fixed
 * order. A refused lock stops the start before anything is built, and a failed context stops it
 * before the event loop. The implementation supplies the work of each step and may use
 * run_on_config_thread for its context.
 */
#include "startup/studio_run.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace vz {

bool update_helper_requested(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == kUpdateHelperArgument;
}

int run_entry(const std::vector<std::string>& args, StartSteps& steps) {
  if (update_helper_requested(args)) {
    steps.run_update_helper();
    return 0;
  }
  run_application(steps);
  return 0;
}

void run_application(StartSteps& steps) {
  // The lock comes first: a refused second instance builds nothing.
  if (auto failure = steps.take_profile_lock()) {
    steps.report_profile_lock_failure(std::move(*failure));
    return;
  }
  steps.create_builder();
  steps.set_page_load_hook();
  steps.add_window_event_listener();
  steps.register_managed_states();
  steps.register_dialogs();
  steps.set_setup_step();
  steps.set_command_handler();
  if (auto produced = steps.produce_context(); !produced) {
    steps.fatal(produced.error_text());
    // Needed for implementations whose fatal returns: build_and_run must not run without a
    // context.
    return;
  }
  steps.build_and_run();
}

Result<void> run_on_config_thread(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  // The copy on the heap passes to the new thread, whose unique_ptr frees it. If the thread was
  // not created, nobody took it, and the error path deletes it.
  auto* job = new std::function<void()>(work);
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete job;
    return fail("failed to spawn the configuration thread: " + std::string(std::strerror(rc)) + " (os error " +
                std::to_string(rc) + ")");
  }
  // Waiting here keeps everything `work` captured by reference alive until it has finished.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vz
