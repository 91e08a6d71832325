#include "ipc/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

#include "ipc/async_runtime.h"
#include "ipc/command_table.h"
#include "platform/core/result.h"

namespace vz {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

uint64_t next_call_order() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// Runs a body and turns every way it can end into one answer: a refused argument answers the frame's
// text; a failure that escapes the body outside any state lock still answers, naming the command.
Reply run_body(CommandTable::Body body, CallCtx& ctx) {
  try {
    return body(ctx);
  } catch (const ArgsRefused& refused) {
    return reply_error(refused.text);
  } catch (const std::exception& e) {
    return reply_error("Команда " + std::string(ctx.command) + " завершилась аварийно: " + e.what());
  } catch (...) {
    return reply_error("Команда " + std::string(ctx.command) + " завершилась аварийно");
  }
}

// Refuses arguments nested too deeply, naming the member that holds the deep value.
Result<void> check_nesting(const Json& args, std::string_view command) {
  if (!nesting_exceeds(args, kArgsNestingLimit)) return {};
  std::string key = "args";
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (nesting_exceeds(it.value(), kArgsNestingLimit - 1)) {
        key = it.key();
        break;
      }
    }
  }
  return fail(invalid_args_text(key, command, "recursion limit exceeded"));
}

}  // namespace

bool dispatch_command(CommandCall call) { return dispatch_with(command_table(), std::move(call)); }

bool dispatch_with(const CommandTable& table, CommandCall call) {
  const CommandTable::Entry* entry = table.find(call.name);
  if (entry == nullptr) return false;
  if (auto nested = check_nesting(call.args, call.name); !nested) {
    if (call.respond) call.respond(reply_error(nested.error_text()));
    return true;
  }
  if (entry->kind == CommandTable::Kind::Sync) {
    CallCtx ctx{call.args, call.name, call.window, *call.app};
    Reply reply = run_body(entry->body, ctx);
    if (call.respond) call.respond(std::move(reply));
    return true;
  }
  auto owned = std::make_shared<CommandCall>(std::move(call));
  auto body = entry->body;
  // The call's place in the order is taken now: its task may start after a task of a later call.
  const uint64_t order = next_call_order();
  std::shared_ptr<void> held = entry->announce != nullptr ? entry->announce(order) : nullptr;
  spawn_task([owned, body, order, held = std::move(held)]() mutable {
    CallCtx ctx{owned->args, owned->name, owned->window, *owned->app, order, std::move(held)};
    Reply reply = run_body(body, ctx);
    if (owned->respond) owned->respond(std::move(reply));
  });
  return true;
}

}  // namespace vz
