#include "ipc/async_runtime.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace vz {

namespace {

// A pool that starts a new thread whenever every existing one is busy, up to `limit`; idle threads
// wait for more work and are kept for the life of the process.
class Pool {
 public:
  explicit Pool(size_t limit) : limit_(limit) {}

  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < limit_) {
      ++threads_;
      std::thread([this] { run(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t limit_;
};

Pool& task_pool() {
  static Pool* pool = new Pool(64);  // never destroyed: detached threads use it until the process ends
  return *pool;
}

Pool& blocking_pool() {
  static Pool* pool = new Pool(512);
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
  try {
    return result.get();
  } catch (...) {
    std::string text(failure_text);
    if (with_cause) text += describe(std::current_exception());
    return reply_error(std::move(text));
  }
}

}  // namespace vz
