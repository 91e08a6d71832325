// Commands of the LIVE broadcast: start, stop, status and now-playing text under the AudioEngine lock;
// the encoder self-test; the route diagnostic and the PRO API key check on the blocking pool.
#include "broadcast/broadcast_engine.h"
#include "encoder/mp3_component.h"
#include "service/pro_api.h"
#include "diagnostics/route_diagnostic.h"
#include "ipc/async_failures.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/broadcast.h"
#include "records/broadcast_records.h"
#include "records/probe_records.h"

namespace vz {
namespace {

// The argument is read before with_state is entered: a refusal thrown there leaves the engine
// untouched, while the same exception inside the body would be caught by with_state and poison the
// engine for later commands.
Reply broadcast_start_cmd(CallCtx& ctx) {
  auto config = ctx.arg(cmd::broadcast_start::config);
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [&](AudioEngine& engine) -> Reply {
    // with_state runs the body at most once, so config can be moved out. to_reply is called inside
    // the body, so this answer's JSON is written while the engine is still locked.
    return to_reply(engine_broadcast_start(engine, std::move(config)));
  });
}

Reply broadcast_stop_cmd(CallCtx& ctx) {
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable,
                                 [](AudioEngine& engine) { return engine_broadcast_stop(engine); });
}

Reply broadcast_status_cmd(CallCtx& ctx) {
  // The lambda's deduced return type drops references, so with_state holds its own object when it
  // builds the answer after unlocking the engine.
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [](AudioEngine& engine) {
    return engine_broadcast_controller(engine).broadcast_status_snapshot();
  });
}

Reply broadcast_update_metadata_cmd(CallCtx& ctx) {
  auto metadata = ctx.arg(cmd::broadcast_update_metadata::metadata);
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, [&](AudioEngine& engine) {
    return engine_broadcast_controller(engine).update_broadcast_metadata(metadata);
  });
}

// Runs on the calling thread and takes no managed state, so it neither waits for the engine lock
// nor fails when the engine is poisoned.
Reply broadcast_encoder_self_test_cmd(CallCtx& ctx) {
  auto kbps = ctx.arg(cmd::broadcast_encoder_self_test::bitrateKbps);
  Result<EncoderSelfTestResult> result = run_encoder_self_test(kbps);
  if (!result) return reply_error(result.error_text());
  return reply_json(*result);
}

Reply velvicast_network_diagnostics_cmd(CallCtx& ctx) {
  auto login = ctx.arg(cmd::velvicast_network_diagnostics::stationLogin);
  // A missing or null server means Live1; a malformed one is still refused, not replaced by the
  // default.
  LiveServer server = ctx.arg(cmd::velvicast_network_diagnostics::server).value_or(LiveServer::Live1);
  return run_background(async_failure::velvicast_network_diagnostics, [login = std::move(login), server]() -> Reply {
    return to_reply(diagnostics::diagnose_live_route(login, server));
  });
}

// An error text from the check is answered unchanged. An escaping exception gives only the fixed
// failure text, because this entry has with_cause false.
Reply velvicast_check_pro_api_cmd(CallCtx& ctx) {
  auto login = ctx.arg(cmd::velvicast_check_pro_api::stationLogin);
  auto key = ctx.arg(cmd::velvicast_check_pro_api::apiKey);
  return run_background(async_failure::velvicast_check_pro_api,
                        [login = std::move(login), key = std::move(key)]() -> Reply {
                          auto fields = service::check_pro_api_key(login, key);
                          if (!fields.ok()) return reply_error(fields.error_text());
                          // Reached only after a successful check, so the first field is true in
                          // every JSON answer of this command.
                          return reply_json(ProApiCheck{true, std::move(fields).value()});
                        });
}

}  // namespace

// The bodies have internal linkage, so a new command here must also be added to this list to be
// reachable through the table.
void register_broadcast_commands(CommandTable& t) {
  t.add<cmd::broadcast_start>(&broadcast_start_cmd);
  t.add<cmd::broadcast_stop>(&broadcast_stop_cmd);
  t.add<cmd::broadcast_status>(&broadcast_status_cmd);
  t.add<cmd::broadcast_update_metadata>(&broadcast_update_metadata_cmd);
  t.add<cmd::broadcast_encoder_self_test>(&broadcast_encoder_self_test_cmd);
  t.add<cmd::velvicast_network_diagnostics>(&velvicast_network_diagnostics_cmd);
  t.add<cmd::velvicast_check_pro_api>(&velvicast_check_pro_api_cmd);
}

}  // namespace vz
