// The command dispatcher: the single entrance of the user interface's calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ipc/command_frame.h"
#include "ipc/command_table.h"

namespace vz {

// One IPC call as the window shell delivers it. It is moved into the dispatcher and answered once.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::string window = "main";  // the calling window's label
  AppContext* app = nullptr;
  std::function<void(Reply)> respond;  // may be called from any thread
};

// Arguments nested deeper than this are refused with the frame's invalid-args text ("recursion limit
// exceeded") before any body runs; the callers move arguments instead of copying them until then.
inline constexpr size_t kArgsNestingLimit = 256;

// Routes the call: a synchronous command answers before this returns; an asynchronous one is started
// as a task and answers later. Returns false, without answering, for a name that is not a command.
bool dispatch_command(CommandCall call);
// The same routing over a given table (the studio's own is command_table()).
bool dispatch_with(const CommandTable& table, CommandCall call);

// What the window shell answers for a name that is not a command: "Command NAME not found".
std::string command_not_found_text(std::string_view name);

}  // namespace vz
