// Commands sent to the studio through the dispatcher as a window's page sends them, with a bounded wait
// for the reply. Header-only: the test support library itself does not link the studio.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "ipc/dispatcher.h"

namespace vz::test {

// The reply to `name` with `args` from the page of `window`; a failed check, and a refusal "no answer",
// when the dispatcher does not take the command or no reply comes within `limit`.
inline Reply call_command(AppContext& app, const std::string& name, Json args, std::chrono::milliseconds limit,
                          const std::string& window = "main") {
  auto answer = std::make_shared<std::promise<Reply>>();
  auto fut = answer->get_future();
  CommandCall c{name, std::move(args), window, &app, [answer](Reply r) { answer->set_value(std::move(r)); }};
  EXPECT_TRUE(dispatch_command(std::move(c))) << name;
  const bool answered = fut.wait_for(limit) == std::future_status::ready;
  EXPECT_TRUE(answered) << name << ": no answer in " << limit.count() << " ms";
  return answered ? fut.get() : Reply{false, "no answer"};
}

// The parsed answer of a command that must succeed; a failed check and null when it is refused.
inline Json command_ok(AppContext& app, const std::string& name, Json args, std::chrono::milliseconds limit) {
  const std::string shown = name + " " + args.dump();
  Reply r = call_command(app, name, std::move(args), limit);
  EXPECT_TRUE(r.ok) << shown << ": " << r.text;
  return r.ok ? Json::parse(r.text) : Json();
}

}  // namespace vz::test
