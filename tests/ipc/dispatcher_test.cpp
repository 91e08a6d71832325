/*
 * Sends small made-up commands through `dispatch_with`, using the fixture's own table and context,
 * and checks whether the name was handled, what the reply says and what happened to the shared
 * `Counter` state. For a known name the arguments must pass the nesting check before the body
 * runs; the body then reads its arguments and only after that locks the state. The tests lean on
 * that order: a refused argument leaves the run count at 0 and answers even while another thread
 * holds the lock. A throw under the lock poisons the state, while a throw in background work
 * becomes an error text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ipc/async_runtime.h"
#include "ipc/dispatcher.h"

namespace vz {
namespace {

// `runs` goes up only inside the locked part of `seek_cmd`, so it tells a test whether a call got
// past its arguments and reached the state.
struct Counter {
  int runs = 0;
};

constexpr const char* kPoisoned = "Счётчик недоступен";

// Both arguments are read before `with_state`, so a bad one is refused without touching the lock;
// `RefusalTakesNoLock` depends on this order. A missing label and an explicit null both come out
// as null in the reply.
Reply seek_cmd(CallCtx& c) {
  auto pos = c.req<uint64_t>("positionMs");
  auto label = c.opt<std::string>("label");
  return with_state<Counter>(c, kPoisoned, [&](Counter& s) {
    ++s.runs;
    return Json{{"positionMs", pos}, {"label", label ? Json(*label) : Json(nullptr)}, {"runs", s.runs}};
  });
}

// The lambda needs its written return type: with only a throw in its body it would be deduced as
// returning void.
Reply explode_cmd(CallCtx& c) {
  return with_state<Counter>(c, kPoisoned, [](Counter&) -> Reply { throw std::runtime_error("boom"); });
}

Reply error_cmd(CallCtx&) { return reply_error("Файл не найден: a.mp3"); }

Reply stateless_throw_cmd(CallCtx&) { throw std::runtime_error("lost"); }

// The path is read before the background work is set up, so a missing key is refused as an
// argument error. A throw inside the work has its message added to the prefix given here.
Reply async_cmd(CallCtx& c) {
  auto path = c.req<std::string>("path");
  return run_blocking("Сбой фонового анализа: ", [path]() -> Reply {
    if (path == "bad") throw std::runtime_error("worker died");
    return reply_json(path);
  });
}

class DispatcherTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so a poisoned `Counter` or a raised run count never
  // carries over to the next one.
  DispatcherTest() {
    app.states.emplace<Counter>();
    table.sync("audio_seek", &seek_cmd);
    table.sync("explode", &explode_cmd);
    table.sync("fails", &error_cmd);
    table.sync("stateless_throw", &stateless_throw_cmd);
    table.async("analyze_audio", &async_cmd);
  }

  // Dispatches and waits (bounded) for the answer.
  std::optional<Reply> call(const std::string& name, Json args, bool* handled = nullptr) {
    // The promise is shared with the reply callback because an answer may come after the wait
    // below has given up and this function has returned.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto fut = answer->get_future();
    CommandCall c{name, std::move(args), "main", &app, [answer](Reply r) { answer->set_value(std::move(r)); }};
    bool h = dispatch_with(table, std::move(c));
    if (handled) *handled = h;
    // An unhandled name returns at once, since no answer will come. An empty result can also mean
    // a timeout, so tests that care about the difference look at `handled`.
    if (!h) return std::nullopt;
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return fut.get();
  }

  int runs() { return (*app.states.get<Counter>().lock()).runs; }

  AppContext app;
  CommandTable table;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndNotAnswered) {
  // The lookup is exact: a different case, a trailing space, a missing last letter and an empty
  // name all fail to match `audio_seek`.
  for (const char* name : {"Audio_seek", "audio_seek ", "audio_see", "", "nothing"}) {
    // Starts as true so that the check below passes only if `call` really wrote false.
    bool handled = true;
    EXPECT_FALSE(call(name, Json::object(), &handled).has_value()) << name;
    EXPECT_FALSE(handled) << name;
  }
  EXPECT_EQ(command_not_found_text("Audio_status"), "Command Audio_status not found");
}

// The refusal names the offending key as well as the command. A float is refused for a u64 even
// when its value is whole, as 1.0 shows, and the last case shows that a valid position does not
// excuse a wrong label.
TEST_F(DispatcherTest, ArgumentRefusals) {
  struct Case {
    Json args;
    std::string text;
  } cases[] = {
      {Json::object(),
       "invalid args `positionMs` for command `audio_seek`: command audio_seek missing required key positionMs"},
      {Json{{"positionMs", 1500.5}},
       "invalid args `positionMs` for command `audio_seek`: invalid type: floating point `1500.5`, expected u64"},
      {Json{{"positionMs", 1.0}},
       "invalid args `positionMs` for command `audio_seek`: invalid type: floating point `1.0`, expected u64"},
      {Json{{"positionMs", -1}},
       "invalid args `positionMs` for command `audio_seek`: invalid value: integer `-1`, expected u64"},
      {Json{{"positionMs", "1500"}},
       "invalid args `positionMs` for command `audio_seek`: invalid type: string \"1500\", expected u64"},
      {Json{{"positionMs", nullptr}},
       "invalid args `positionMs` for command `audio_seek`: invalid type: null, expected u64"},
      {Json{{"positionMs", 5}, {"label", 7}},
       "invalid args `label` for command `audio_seek`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call("audio_seek", c.args);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->text, c.text) << c.args.dump();
  }
  EXPECT_EQ(runs(), 0);
}

// A value nested `levels` deep ([[[…]]] or {"a":{"a":…}}), built without recursion.
Json nested(size_t levels, bool objects) {
  Json v = Json::array();
  // Starts at 1 because the empty array is already one level: 3 levels take two wraps and give
  // [[[]]]. With objects the innermost value is still an array, as in {"a":{"a":[]}}.
  for (size_t i = 1; i < levels; ++i) {
    Json outer = objects ? Json::object() : Json::array();
    if (objects)
      outer["a"] = std::move(v);
    else
      outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST_F(DispatcherTest, ArgumentsNestedTooDeeplyAreRefusedByTheFrame) {
  // The arguments object is the first level; 256 levels in all pass the frame, one more does not.
  struct Case {
    const char* name;
    // Counts the levels of `deep` alone. The arguments object adds one, so 255 here makes 256 in
    // all and passes, while 256 makes 257 and is refused.
    size_t member_levels;
    bool objects;
    bool refused;
  } cases[] = {
      {"arrays at the limit", kArgsNestingLimit - 1, false, false},
      {"objects at the limit", kArgsNestingLimit - 1, true, false},
      {"one level beyond", kArgsNestingLimit, false, true},
      {"ten thousand levels", 10000, true, true},
      {"a hundred thousand levels", 100000, false, true},
  };
  for (const auto& c : cases) {
    Json args{{"positionMs", 5}};
    args["deep"] = nested(c.member_levels, c.objects);
    // `seek_cmd` never reads `deep`, yet the refusal names it: the depth check covers the whole
    // arguments, not just the declared keys.
    auto r = call("audio_seek", std::move(args));
    ASSERT_TRUE(r.has_value()) << c.name;
    if (c.refused) {
      EXPECT_FALSE(r->ok) << c.name;
      EXPECT_EQ(r->text, "invalid args `deep` for command `audio_seek`: recursion limit exceeded") << c.name;
    } else {
      EXPECT_TRUE(r->ok) << c.name << ": " << r->text;
    }
  }
  // Only the two rows at the limit reached the body.
  EXPECT_EQ(runs(), 2);
  // Arguments that are themselves a deep array name "args"; an asynchronous command is refused alike.
  auto top = call("analyze_audio", nested(kArgsNestingLimit + 1, false));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->text, "invalid args `args` for command `analyze_audio`: recursion limit exceeded");
}

TEST_F(DispatcherTest, RefusalTakesNoLock) {
  auto guard = app.states.get<Counter>().lock();  // held: a body that tried to lock would wait
  // The call runs on a second thread so that the wait for it can be bounded while this thread
  // keeps the lock.
  auto fut = std::async(std::launch::async, [&] { return call("audio_seek", Json{{"positionMs", "x"}}); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ok);
}

TEST_F(DispatcherTest, NullOptionalIsAbsentAndUndeclaredKeysAreIgnored) {
  auto a = call("audio_seek", Json{{"positionMs", 1500}, {"label", nullptr}, {"extra", true}});
  auto b = call("audio_seek", Json{{"positionMs", 1500}});
  ASSERT_TRUE(a && b);
  // Keys come out in alphabetical order, not in the order the body wrote them. The run count goes
  // from 1 to 2, so both calls reached the state.
  EXPECT_EQ(a->text, R"({"label":null,"positionMs":1500,"runs":1})");
  EXPECT_EQ(b->text, R"({"label":null,"positionMs":1500,"runs":2})");
}

TEST_F(DispatcherTest, BodyErrorTextPassesUnchanged) {
  auto r = call("fails", Json::object());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->text, "Файл не найден: a.mp3");
}

// The first reply already carries the poisoned text, not "boom". The later call has valid
// arguments and still gets the same text, because the flag stays set once a body has thrown under
// the lock.
TEST_F(DispatcherTest, AbnormalBodyPoisonsItsStateForGood) {
  auto r = call("explode", Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, kPoisoned);
  EXPECT_TRUE(app.states.get<Counter>().poisoned());
  auto later = call("audio_seek", Json{{"positionMs", 1}});
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->ok);
  EXPECT_EQ(later->text, kPoisoned);
}

TEST_F(DispatcherTest, AbnormalStatelessBodyStillAnswers) {
  auto r = call("stateless_throw", Json::object());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->text.find("stateless_throw"), std::string::npos);
}

// Covers the three outcomes: a result, a throw in the background work and an argument refusal,
// which carries no background prefix.
TEST_F(DispatcherTest, AsynchronousCommandsAnswerLaterWithTheirFailureText) {
  auto ok = call("analyze_audio", Json{{"path", "a.wav"}});
  auto bad = call("analyze_audio", Json{{"path", "bad"}});
  auto refused = call("analyze_audio", Json::object());
  ASSERT_TRUE(ok && bad && refused);
  EXPECT_EQ(ok->text, "\"a.wav\"");
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->text, "Сбой фонового анализа: worker died");
  EXPECT_EQ(refused->text,
            "invalid args `path` for command `analyze_audio`: command analyze_audio missing required key path");
}

TEST_F(DispatcherTest, AsynchronousDispatchReturnsBeforeTheAnswer) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The body captures nothing and reaches the gate through a static pointer, which a lambda may
  // use without a capture. The gate is a local of this test, so it must outlive the body's wait.
  static std::shared_future<void>* gate_ptr = nullptr;
  gate_ptr = &gate;
  table.async("slow", [](CallCtx&) -> Reply {
    gate_ptr->wait();
    return reply_null();
  });
  std::promise<Reply> answer;
  auto fut = answer.get_future();
  bool handled =
      dispatch_with(table, CommandCall{"slow", Json::object(), "main", &app, [&](Reply r) { answer.set_value(r); }});
  EXPECT_TRUE(handled);
  // The gate is still shut, so a timeout here shows that the dispatch returned with its answer
  // outstanding. Opening the gate lets the body finish.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fut.get().text, "null");
}

}  // namespace
}  // namespace vz
