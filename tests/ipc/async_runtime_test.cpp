// The asynchronous runtime: calls sent together run side by side, and tasks waiting for their blocking
// work leave the runtime free for others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/async_runtime.h"
#include "ipc/dispatcher.h"

namespace vz {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

// A gate the blocking work of the test commands waits at, like a search waiting on a silent server.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= n; });
  }
  int count() {
    std::lock_guard lock(mutex);
    return waiting;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};
Gate* g_gate = nullptr;

struct Span {
  Clock::time_point start, end;
};
std::mutex g_spans_mutex;
std::vector<Span> g_spans;

Reply second_long_cmd(CallCtx&) {
  return run_blocking("Сбой: ", [] {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard lock(g_spans_mutex);
    g_spans.push_back({start, Clock::now()});
    return reply_null();
  });
}
Reply stalled_cmd(CallCtx&) {
  return run_blocking("Сбой: ", [] {
    g_gate->pass();
    return reply_null();
  });
}
Reply quick_cmd(CallCtx&) {
  return run_blocking("Сбой: ", [] { return reply_json("done"); });
}

class AsyncRuntime : public testing::Test {
 protected:
  AsyncRuntime() {
    table_.async("second_long", &second_long_cmd);
    table_.async("stalled", &stalled_cmd);
    table_.async("quick", &quick_cmd);
  }
  std::future<Reply> send(const std::string& name) {
    auto answer = std::make_shared<std::promise<Reply>>();
    auto fut = answer->get_future();
    EXPECT_TRUE(dispatch_with(table_, CommandCall{name, Json::object(), "main", &app_,
                                                  [answer](Reply r) { answer->set_value(std::move(r)); }}));
    return fut;
  }
  static bool answered(std::future<Reply>& f, std::chrono::seconds within) {
    return f.wait_for(within) == std::future_status::ready && f.get().ok;
  }

  AppContext app_;
  CommandTable table_;
};

TEST_F(AsyncRuntime, TwoJobsSentTogetherRunSideBySide) {
  for (int trial = 0; trial < 3; ++trial) {
    // A call before leaves a thread free in each pool: the pair must not both go to it. The pause is the
    // time between two of a presenter's actions, in which that thread goes back to waiting; the pair's
    // outcome never depends on its length.
    auto warm = send("quick");
    ASSERT_TRUE(answered(warm, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(g_spans_mutex);
      g_spans.clear();
    }
    const auto sent = Clock::now();
    auto a = send("second_long");
    auto b = send("second_long");
    ASSERT_TRUE(answered(a, std::chrono::seconds(20)));
    ASSERT_TRUE(answered(b, std::chrono::seconds(20)));
    const double pair = duration<double>(Clock::now() - sent).count();
    std::lock_guard lock(g_spans_mutex);
    ASSERT_EQ(g_spans.size(), 2u);
    const Span& first = g_spans[0].start <= g_spans[1].start ? g_spans[0] : g_spans[1];
    const Span& second = &first == &g_spans[0] ? g_spans[1] : g_spans[0];
    // The second job started while the first still ran, and the pair took well under the two in a row.
    EXPECT_LT(second.start, first.end) << "trial " << trial;
    const double sum =
        duration<double>(first.end - first.start).count() + duration<double>(second.end - second.start).count();
    EXPECT_LT(pair, 0.9 * sum) << "trial " << trial << ": the pair took " << pair << " s, the jobs " << sum << " s";
  }
}

TEST_F(AsyncRuntime, AJobBehindStalledOnesAnswersAtOnce) {
  Gate gate;
  g_gate = &gate;
  // More stalled calls than the runtime has threads: waiting for their work occupies none of them.
  const int stalled = static_cast<int>(kRuntimeThreads) + 1;
  std::vector<std::future<Reply>> held;
  for (int i = 0; i < stalled; ++i) held.push_back(send("stalled"));
  EXPECT_TRUE(gate.wait_for_waiting(stalled)) << "only " << gate.count() << " of " << stalled << " jobs started";
  auto quick = send("quick");
  EXPECT_TRUE(answered(quick, std::chrono::seconds(10)));
  EXPECT_EQ(gate.count(), stalled);  // all still stalled while it answered
  gate.release();
  for (auto& f : held) EXPECT_TRUE(answered(f, std::chrono::seconds(20)));
  g_gate = nullptr;
}

}  // namespace
}  // namespace vz
