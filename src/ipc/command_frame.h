// The command frame: reading a command's arguments, taking its managed state, and its answer.
//
// A body reads its arguments first, in the command's declared order (the first refusal ends the call
// before any state is touched), then locks its state through with_state and returns a Reply, a
// Result<T> or a plain value; a Result or value is written as JSON after the lock is released.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ipc/app_context.h"
#include "ipc/command_keys.h"
#include "platform/core/result.h"
#include "records/json_kit.h"

namespace vz {

// One command's answer: ok → `text` is the JSON of the result; otherwise `text` is the error text.
struct Reply {
  bool ok = true;
  std::string text = "null";
};

template <class T>
Reply reply_json(const T& v) {
  return Reply{true, to_json(v)};
}
inline Reply reply_null() { return Reply{true, "null"}; }
inline Reply reply_error(std::string text) { return Reply{false, std::move(text)}; }

// A result as the command's answer: the value's JSON (null without a value), or the error text.
template <class T>
Reply to_reply(const Result<T>& r) {
  if (!r.ok()) return reply_error(r.error_text());
  if constexpr (std::is_void_v<T>)
    return reply_null();
  else
    return reply_json(r.value());
}

// "invalid args `KEY` for command `CMD`: REASON"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Thrown by CallCtx readers; the frame answers its text.
struct ArgsRefused : std::exception {
  std::string text;
  explicit ArgsRefused(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// The place of a call in the order in which calls were asked: each call asked later has a larger one.
uint64_t next_call_order();

// What a command body receives.
struct CallCtx {
  const Json& args;
  std::string_view command;
  std::string_view window;  // the calling window's label
  AppContext& app;
  uint64_t order = next_call_order();  // when the call was asked, among all calls
  std::shared_ptr<void> held{};        // what the command's announcement gave at dispatch, or null

  // A required argument; missing or malformed → ArgsRefused with the frame's text.
  template <class T>
  T req(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr)
      throw ArgsRefused(invalid_args_text(
          key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    return convert<T>(key, *v);
  }
  // An optional argument: missing or null → none.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }
  // A listed argument (a key of the generated command list), required or optional.
  template <class T>
  T arg(RequiredArg<T> a) const {
    return req<T>(a.key);
  }
  template <class T>
  std::optional<T> arg(OptionalArg<T> a) const {
    return opt<T>(a.key);
  }
  // A required text argument where it stands among the arguments, without copying it (a whole file):
  // the arguments last as long as the call, and so as long as the background work the call waits for.
  // Missing or malformed refuses as arg() does.
  const std::string& text_arg(RequiredArg<std::string> a) const {
    const Json* v = find(a.key);
    if (v == nullptr || !v->is_string()) (void)req<std::string>(a.key);  // throws the frame's refusal
    return v->get_ref<const std::string&>();
  }

 private:
  const Json* find(std::string_view key) const {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  }
  template <class T>
  T convert(std::string_view key, const Json& v) const {
    try {
      return read_value<T>(v);
    } catch (const JsonReadError& e) {
      throw ArgsRefused(invalid_args_text(key, command, e.what()));
    }
  }
};

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class R>
Reply answer_of(R&& r) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<D, Reply>)
    return std::forward<R>(r);
  else if constexpr (is_result<D>::value)
    return to_reply(r);
  else
    return reply_json(r);
}
}  // namespace detail

// Locks state S for the body. A poisoned state answers `poisoned_text` without running the body; an
// exception leaving the body poisons the state and answers the same text. The answer's JSON is written
// after the lock is released.
template <class S, class F>
Reply with_state(CallCtx& ctx, std::string_view poisoned_text, F&& body) {
  auto& state = ctx.app.states.get<S>();
  using R = std::invoke_result_t<F, S&>;
  std::optional<R> outcome;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return reply_error(std::string(poisoned_text));
    try {
      outcome.emplace(body(*guard));
    } catch (...) {
      state.poison();
      return reply_error(std::string(poisoned_text));
    }
  }
  return detail::answer_of(std::move(*outcome));
}

}  // namespace vz
