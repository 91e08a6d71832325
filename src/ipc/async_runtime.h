// The asynchronous task runtime and its blocking pool.
//
// Asynchronous commands run as tasks (nobody joins or cancels them); work that reads files, walks
// folders or waits on the network goes to the blocking pool, and the task waits for it. Both start a
// thread for work that finds none free, so calls sent together run side by side; a task waiting for its
// blocking work does not count against the runtime's threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/command_frame.h"

namespace vz {

// Threads running tasks at once, and running blocking work at once; more work waits for a free one.
inline constexpr size_t kRuntimeThreads = 64;
inline constexpr size_t kBlockingThreads = 512;

// Starts a task; it runs on one of the runtime's threads.
void spawn_task(std::function<void()> task);

// Runs `work` on the blocking pool and waits for it. When the work ends abnormally (an exception
// escapes it) the answer is `failure_text` followed by the failure's description, or `failure_text`
// alone when `with_cause` is false.
Reply run_blocking(std::string_view failure_text, std::function<Reply()> work, bool with_cause = true);

}  // namespace vz
