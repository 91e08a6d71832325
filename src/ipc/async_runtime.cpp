#include "ipc/async_runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace vz {

namespace {

// A pool of threads that grows while work waits and no thread is free to take it, up to `limit`
// threads at work. A thread with nothing to do waits a while for more and then ends.
//
// A free thread that has been woken for a job still counts as free until it takes one, so the choice
// to start a thread compares the jobs waiting with the threads waiting: every job beyond those finds a
// new thread at once instead of queueing behind a running one.
class Pool {
 public:
  explicit Pool(size_t limit) : limit_(limit) {}

  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() > waiting_ && working_ < limit_) {
      ++working_;
      std::thread([this] { run(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

  // The calling thread of this pool is about to wait for long (for a job of another pool): it stops
  // counting against the limit, and a thread is started for work that would otherwise wait for it.
  void step_out() {
    std::lock_guard lock(mutex_);
    --working_;
    if (queue_.size() > waiting_ && working_ < limit_) {
      ++working_;
      std::thread([this] { run(); }).detach();
    }
  }
  // Its wait is over: it counts again (above the limit, it ends once its current job is done).
  void step_in() {
    std::lock_guard lock(mutex_);
    ++working_;
  }

  // The pool whose job the calling thread is running, or null.
  static Pool* current() { return current_; }

 private:
  void run() {
    current_ = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (working_ > limit_) break;  // a thread that stepped out came back: one too many
      if (queue_.empty()) {
        --working_;
        ++waiting_;
        const bool woken = ready_.wait_for(lock, kKeepIdle, [this] { return !queue_.empty(); });
        --waiting_;
        if (!woken) return;
        ++working_;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the thread waits again
      lock.lock();
    }
    --working_;
  }

  static constexpr auto kKeepIdle = std::chrono::seconds(30);
  static thread_local Pool* current_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t working_ = 0;  // threads taking or running a job, not waiting for one
  size_t waiting_ = 0;  // threads waiting for a job
  size_t limit_;
};

thread_local Pool* Pool::current_ = nullptr;

Pool& task_pool() {
  static Pool* pool = new Pool(kRuntimeThreads);  // never destroyed: detached threads use it to the end
  return *pool;
}

Pool& blocking_pool() {
  static Pool* pool = new Pool(kBlockingThreads);
  return *pool;
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void spawn_task(std::function<void()> task) { task_pool().submit(std::move(task)); }

Reply run_blocking(std::string_view failure_text, std::function<Reply()> work, bool with_cause) {
  auto done = std::make_shared<std::promise<Reply>>();
  auto result = done->get_future();
  blocking_pool().submit([done, work = std::move(work)] {
    try {
      done->set_value(work());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  // A task waiting for its job leaves its runtime thread's place to the other tasks.
  Pool* runtime = Pool::current() == &task_pool() ? &task_pool() : nullptr;
  if (runtime != nullptr) runtime->step_out();
  result.wait();
  if (runtime != nullptr) runtime->step_in();
  try {
    return result.get();
  } catch (...) {
    std::string text(failure_text);
    if (with_cause) text += describe(std::current_exception());
    return reply_error(std::move(text));
  }
}

}  // namespace vz
