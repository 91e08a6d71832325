// Application-capture commands: the capability of this system and the list of capturable applications
// (built on the blocking pool). Neither takes a managed state.
#include "app_capture/application_capture.h"
#include "app_capture/capture_targets.h"
#include "ipc/async_failures.h"
#include "ipc/command_table.h"
#include "ipc/commands/capture.h"

namespace vz {
namespace {

Reply caller_capture_capability_cmd(CallCtx&) { return reply_json(caller_capture_capability()); }

Reply caller_capture_targets_cmd(CallCtx&) {
  return run_background_result<std::vector<ProcessTarget>>(
      async_failure::caller_capture_targets, []() -> Result<std::vector<ProcessTarget>> {
        auto listed = list_capture_targets();
        if (failed(listed)) return fail(error_of(listed).message);
        return std::move(std::get<std::vector<ProcessTarget>>(listed));
      });
}

}  // namespace

void register_capture_commands(CommandTable& t) {
  t.add<cmd::caller_capture_capability>(&caller_capture_capability_cmd);
  t.add<cmd::caller_capture_targets>(&caller_capture_targets_cmd);
}

}  // namespace vz
