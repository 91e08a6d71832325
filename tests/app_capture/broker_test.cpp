// The activation broker (one-place channel, the process-wide limit of 8 pending activations, completion
// without result, late completions) with a fake activator, and the application capture worker on it:
// the system check, the studio's own tree refused, the target ending during the capture, the worker
// thread's name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_capture/activation_broker.h"
#include "app_capture/application_capture.h"
#include "app_capture/capture_targets.h"
#include "fake_activator.h"
#include "support/process.h"

namespace vz {
namespace {

using namespace std::chrono_literals;

// A client whose life the tests can see.
struct Tracked {
  // The object keeps a reference to the counter, so the counter must outlive every client made on
  // it. Copies of the shared pointer do not count: the figure falls only when the last owner lets
  // go.
  explicit Tracked(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~Tracked() { --alive_; }
  std::atomic<int>& alive_;
};
using TrackedClient = std::shared_ptr<Tracked>;

class Broker : public ::testing::Test {
 protected:
  // The count of pending activations belongs to the process, not to the fixture, so a handler left
  // over from one test would take a place from the next. A fatal failure here skips the test body.
  void SetUp() override { ASSERT_EQ(pending_activations().load(), 0u) << "an earlier test left activations"; }
  // Runs after the body's own activations have been destroyed, so the handlers kept by the fake
  // are the last thing that may still hold places.
  void TearDown() override {
    fake.release_all();
    EXPECT_EQ(pending_activations().load(), 0u);
  }
  test::FakeActivator<TrackedClient> fake;
  CaptureControl control;
};

TEST_F(Broker, EightPendingActivationsAndTheNinthRefusedUntilOneIsReleased) {
  std::vector<Activation<TrackedClient>> eight(8);
  // The fake's default answer is Never: each request succeeds and its handler stays in the fake,
  // which is what keeps the place taken. The fake does not look at the number it is given, so 42
  // needs no such process.
  for (auto& a : eight) ASSERT_EQ(begin_activation(fake, 42, a), std::nullopt);
  EXPECT_EQ(pending_activations().load(), 8u);
  Activation<TrackedClient> ninth;
  auto refused = begin_activation(fake, 42, ninth);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, CaptureErrorCode::WorkerUnavailable);
  EXPECT_EQ(refused->message, kActivationsStillPending);
  std::printf("[figures] pending activations %u; the ninth: %s\n", pending_activations().load(),
              refused->message.c_str());
  // The worker giving up does not free a place: the sound system still holds the handler.
  eight[0].receiver.reset();
  eight[0].operation.reset();
  EXPECT_EQ(pending_activations().load(), 8u);
  // The returned pointer is a temporary, so the oldest handler, the one of eight[0], dies at the
  // end of this statement and the count goes from 8 to 7.
  fake.take();  // the sound system lets one go
  EXPECT_EQ(pending_activations().load(), 7u);
  Activation<TrackedClient> again;
  EXPECT_EQ(begin_activation(fake, 42, again), std::nullopt);
}

TEST_F(Broker, AnswersOfTheWait) {
  std::atomic<int> alive{0};
  // An empty code stands for the case in which a client is expected; otherwise both code and
  // message must match.
  struct Case {
    const char* name;
    test::FakeAnswer answer;
    std::optional<CaptureErrorCode> code;
    std::string message;
  };
  // The text of the second case is the fake's own default error, so it shows that an activator's
  // error comes through the wait unchanged.
  const Case cases[] = {
      {"client", test::FakeAnswer::Client, std::nullopt, ""},
      {"refused by the system", test::FakeAnswer::Failure, CaptureErrorCode::ActivationFailed,
       "Windows отклонила захват приложения (0x80070005)"},
      {"handler let go unanswered", test::FakeAnswer::WithoutResult, CaptureErrorCode::ActivationFailed,
       kActivationWithoutResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.answer = c.answer;
    fake.client = std::make_shared<Tracked>(alive);
    Activation<TrackedClient> a;
    ASSERT_EQ(begin_activation(fake, 42, a), std::nullopt);
    // Drops the fake's own reference. From here the client lives only through the activation and
    // its answer, so the counts below show who still owns it: 1 while the answer holds it, 0 after
    // the loop although two handlers are still kept.
    fake.client.reset();
    const auto t0 = std::chrono::steady_clock::now();
    // The fake has already answered, or dropped the handler, inside activate(), so the outcome is
    // there before this wait begins and the default deadline plays no part.
    auto answer = wait_for_activation(*a.receiver, control);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[figures] %s: answered after %.1f ms\n", c.name, ms);
    if (c.code) {
      ASSERT_TRUE(std::holds_alternative<CaptureError>(answer));
      EXPECT_EQ(std::get<CaptureError>(answer).code, *c.code);
      EXPECT_EQ(std::get<CaptureError>(answer).message, c.message);
    } else {
      ASSERT_TRUE(std::holds_alternative<TrackedClient>(answer));
      EXPECT_EQ(alive.load(), 1);
    }
  }
  EXPECT_EQ(alive.load(), 0);
  // Three activations were begun, but with WithoutResult the fake returns before storing the
  // handler, so that one gave its place back at once: 3 - 1 = 2.
  EXPECT_EQ(pending_activations().load(), 2u) << "the two answered handlers are still held by the system";
  fake.release_all();
  EXPECT_EQ(pending_activations().load(), 0u);

  // A request the system refuses outright.
  fake.answer = test::FakeAnswer::Refuse;
  Activation<TrackedClient> refused;
  // With Refuse the fake returns a null operation and an error code, and the handler it was passed
  // is gone when the call ends. The code appears in the message in hexadecimal.
  auto e = begin_activation(fake, 42, refused);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, "Не удалось запросить захват приложения (0x80070002)");
  EXPECT_EQ(pending_activations().load(), 0u) << "a refused request keeps no place";
}

// The stop comes last because the fixture's control is shared by both waits, and a stop requested
// earlier would reach the time-out part too.
TEST_F(Broker, StopTimeOutAndLateCompletion) {
  std::atomic<int> alive{0};
  // No answer within the deadline (shortened here): the time-out; the handler keeps its place.
  Activation<TrackedClient> slow;
  ASSERT_EQ(begin_activation(fake, 42, slow), std::nullopt);
  auto timed_out = wait_for_activation(*slow.receiver, control, 150ms);
  ASSERT_TRUE(std::holds_alternative<CaptureError>(timed_out));
  EXPECT_EQ(std::get<CaptureError>(timed_out).code, CaptureErrorCode::ActivationTimeout);
  EXPECT_EQ(std::get<CaptureError>(timed_out).message, kActivationTimedOut);
  slow.receiver.reset();
  slow.operation.reset();
  EXPECT_EQ(pending_activations().load(), 1u);
  // The late answer is dropped and its client released at once.
  fake.complete_later(std::make_shared<Tracked>(alive));
  // complete_later() joins its thread before it returns, so the client and the handler are already
  // gone and neither count has to be waited for.
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(pending_activations().load(), 0u);

  // A stop request during the wait ends it with nothing.
  Activation<TrackedClient> stopped;
  ASSERT_EQ(begin_activation(fake, 42, stopped), std::nullopt);
  // The 60 ms let the wait below get under way first, so that the stop has to interrupt it.
  std::thread stopper([&] {
    std::this_thread::sleep_for(60ms);
    control.request_stop();
  });
  auto nothing = wait_for_activation(*stopped.receiver, control);
  // Joined before the locals go out of scope: destroying a joinable std::thread ends the process.
  stopper.join();
  // A stop is neither a client nor an error; the empty alternative keeps it apart from a time-out.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(nothing));
}

// The worker on the fake activator.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VZ_CAPTURE_OS_BUILD", "20348", 1);
    // A direct child of the test, and so part of the studio's own tree. That suits the refusal
    // test; the tests that need an accepted target start an orphan instead.
    child = test::spawn({"sleep", "60"});
    ASSERT_GT(child, 0);
    target = target_of(static_cast<uint32_t>(child));
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, so child may hold no valid pid
    // here.
    if (child > 0) test::terminate(child);
    fake.release_all();
    ::unsetenv("VZ_CAPTURE_OS_BUILD");
  }
  // Takes pid, creation time and executable name from the live process, so the process must still
  // be running. It uses EXPECT and an empty target because ASSERT cannot be used in a function
  // that returns a value.
  static ProcessTarget target_of(uint32_t pid) {
    auto p = inspect_process(pid);
    EXPECT_FALSE(failed(p));
    if (failed(p)) return {};
    auto& info = std::get<InspectedProcess>(p);
    return ProcessTarget{pid, info.creationTime, info.executableName, "sleep"};
  }
  // Runs the worker to its end on its own thread.
  std::optional<CaptureError> run_with(const ProcessTarget& t) {
    // A new control for each run, so that the state left by one run cannot affect the next.
    auto control = std::make_shared<CaptureControl>();
    return run_application_capture(
        t, [](const float*, size_t) {}, control, fake);
  }
  // The client is a plain pointer that the fake does not own: the object it points to must outlive
  // the capture that uses it.
  test::FakeActivator<LoopbackClient*> fake;
  pid_t child = -1;
  ProcessTarget target;
};

TEST_F(Worker, RefusesAnOldSystemAndTheStudiosOwnTree) {
  ::setenv("VZ_CAPTURE_OS_BUILD", "19045", 1);
  auto old = run_with(target);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->code, CaptureErrorCode::UnsupportedOs);
  EXPECT_EQ(old->message, kCaptureUnsupportedReason);
  EXPECT_FALSE(caller_capture_capability().supported);
  EXPECT_EQ(caller_capture_capability().windowsBuild, 19045u);
  EXPECT_EQ(caller_capture_capability().reason, std::string(kCaptureUnsupportedReason));
  ::setenv("VZ_CAPTURE_OS_BUILD", "20348", 1);
  EXPECT_TRUE(caller_capture_capability().supported);
  EXPECT_EQ(caller_capture_capability().reason, std::nullopt);

  // The studio itself (this test) and its child process.
  const uint32_t own = processes::own_pid();
  // The build number has to be back at 20348 by now, or both runs would stop at the system check
  // and never reach the check of the tree.
  for (const ProcessTarget& t : {target_of(own), target}) {
    auto refused = run_with(t);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, CaptureErrorCode::InvalidTarget);
    EXPECT_EQ(refused->message,
              "Нельзя захватывать студию, её дочерние процессы или родительское приложение, дерево которого "
              "включает студию");
  }
  // The fake answers Never here and would have kept any handler passed to it, so zero shows that
  // both refusals came before the activation.
  EXPECT_EQ(fake.kept(), 0u) << "nothing was activated";
}

// Looks through the names of all threads of this process. The dot entries need no filter: "." has
// no comm file and ".." leads to the name of the main thread. A thread that ends during the scan
// just fails to read.
bool thread_named(const std::string& name) {
  DIR* d = ::opendir("/proc/self/task");
  bool found = false;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  if (d) ::closedir(d);
  return found;
}

TEST_F(Worker, TheTargetEndingDuringTheCaptureEndsItInErrorOnANamedThread) {
  // An orphan is not a descendant of the test, so the check of the tree lets it through.
  const pid_t orphan = test::spawn_orphan("sleep 60", "sleep");
  ASSERT_GT(orphan, 0);
  const ProcessTarget t = target_of(static_cast<uint32_t>(orphan));
  test::FakeLoopbackClient client;
  fake.answer = test::FakeAnswer::Client;
  fake.client = &client;
  auto control = std::make_shared<CaptureControl>();
  std::vector<float> heard;
  ASSERT_TRUE(reserve_capture_worker());
  // Read after the reservation, so that a later fall below this figure means this worker has
  // ended. With 1 here, the wait at the end goes on until the count is 0.
  const uint32_t workers = running_capture_workers().load();
  const Result<void> started = spawn_application_capture_thread(
      t, [&heard](const float* s, size_t frames) { heard.insert(heard.end(), s, s + frames * 2); }, control, fake);
  ASSERT_TRUE(started.ok()) << started.error_text();
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The wait matters for more than the state: the fake client's sum() is null until the worker has
  // called start() on it.
  while (control->state() != CaptureState::Running && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(control->state(), CaptureState::Running)
      << (control->status().error ? control->status().error->message : "");
  EXPECT_TRUE(thread_named("studio-applicat")) << "the worker thread carries its name (15 bytes kept by Linux)";
  EXPECT_EQ(control->status().sampleRate, 44100u);
  EXPECT_EQ(control->status().channels, 2u);
  // Data that the loopback hands over reaches the writer as floats.
  const int16_t frames[4] = {16384, -16384, 8192, -8192};
  // Two frames of two samples each. With one stream only, nothing is held back, so the writer has
  // run by the time add() returns. Samples are divided by 32768: 16384 gives 0.5 and -8192 gives
  // -0.25.
  client.sum()->add(7, frames, 2);
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_FLOAT_EQ(heard[0], 0.5f);
  EXPECT_FLOAT_EQ(heard[3], -0.25f);

  ::kill(orphan, SIGKILL);
  while (running_capture_workers().load() >= workers && std::chrono::steady_clock::now() < until + 5s)
    std::this_thread::sleep_for(5ms);
  // State and error are taken from one copy, so they belong to the same moment.
  const CaptureStatus st = control->status();
  EXPECT_EQ(st.state, CaptureState::Error);
  ASSERT_TRUE(st.error.has_value());
  EXPECT_EQ(st.error->code, CaptureErrorCode::TargetUnavailable);
  EXPECT_EQ(st.error->message, kTargetClosedDuringCapture);
  std::printf("[figures] target ended: state error, %s\n", st.error->message.c_str());
}

TEST_F(Worker, AStopDuringTheActivationEndsTheWorkerStopped) {
  const pid_t orphan = test::spawn_orphan("sleep 60", "sleep");
  ASSERT_GT(orphan, 0);
  const ProcessTarget t = target_of(static_cast<uint32_t>(orphan));
  auto control = std::make_shared<CaptureControl>();
  ASSERT_TRUE(reserve_capture_worker());
  const uint32_t workers = running_capture_workers().load();
  const Result<void> started = spawn_application_capture_thread(
      t, [](const float*, size_t) {}, control, fake);
  ASSERT_TRUE(started.ok()) << started.error_text();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (fake.kept() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // The fake's default answer is Never, so the state cannot reach Running. A kept handler is the
  // sign that the worker has got as far as the activation.
  ASSERT_EQ(fake.kept(), 1u);
  EXPECT_TRUE(thread_named("studio-applicat"));
  control->request_stop();
  while (running_capture_workers().load() >= workers && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(control->state(), CaptureState::Stopped);
  EXPECT_EQ(pending_activations().load(), 1u) << "the unanswered activation keeps its place";
  fake.release_all();
  EXPECT_EQ(pending_activations().load(), 0u);
  ::kill(orphan, SIGKILL);
}

// Failures after the activation: a format the server would not give, and the stream lost mid-capture.
TEST_F(Worker, FormatRefusedAndStreamLost) {
  const pid_t orphan = test::spawn_orphan("sleep 60", "sleep");
  ASSERT_GT(orphan, 0);
  const ProcessTarget t = target_of(static_cast<uint32_t>(orphan));
  struct Case {
    const char* name;
    bool format_ok;
    uint32_t failure;
    CaptureErrorCode code;
    std::string message;
  };
  for (const Case& c : {Case{"format refused", false, 0, CaptureErrorCode::UnsupportedFormat,
                             "Не удалось настроить захват приложения в stereo 44,1 кГц"},
                        Case{"stream lost", true, 0x80070006u, CaptureErrorCode::StreamFailed,
                             "Поток приложения недоступен (0x80070006)"}}) {
    SCOPED_TRACE(c.name);
    test::FakeLoopbackClient client;
    client.format_ok_ = c.format_ok;
    fake.answer = test::FakeAnswer::Client;
    fake.client = &client;
    auto control = std::make_shared<CaptureControl>();
    // run_application_capture() occupies the test's thread, so the loss has to come from another
    // one. It waits for Running, so that the stream is lost during the capture and not at its
    // start.
    std::thread lose([&] {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (control->state() != CaptureState::Running && !control->stop_requested() &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
      client.failure_ = c.failure;
    });
    auto outcome = run_application_capture(
        t, [](const float*, size_t) {}, control, fake);
    // In the format case Running never comes, and without this stop the helper thread would hold
    // up the join for its full 10 s.
    control->request_stop();
    // The thread uses control, client and c by reference, and a failed ASSERT below would leave
    // the function, so it must be joined first.
    lose.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->message, c.message);
    // Lets go of the handler before its client goes out of scope, and frees the place for the next
    // case.
    fake.release_all();
  }
  ::kill(orphan, SIGKILL);
}

}  // namespace
}  // namespace vz
