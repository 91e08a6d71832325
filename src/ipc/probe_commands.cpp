// Commands of the station password store, the network probe and the MP3 component's licences.
#include "encoder/mp3_component.h"
#include "diagnostics/network_probe.h"
#include "broadcast/station_password.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/probe.h"
#include "platform/secrets/credential_store.h"
#include "records/probe_records.h"

namespace vz {
namespace {

// The argument copy of a password is cleared once the store has had it.
void wipe_text(std::optional<std::string>& text) {
  // Taking the optional by reference lets the wipe reach the caller's own string; a parameter by
  // value would clear a duplicate. An absent password is skipped. The length is the current size,
  // so call this before the string is moved from or shortened.
  if (text) secrets::wipe_memory(text->data(), text->size());
}

Reply station_password_save_cmd(CallCtx& ctx) {
  auto login = ctx.arg(cmd::station_password_save::login);
  auto server = ctx.arg(cmd::station_password_save::server);
  auto password = ctx.arg(cmd::station_password_save::password);
  Result<void> saved = save_station_password(ctx.window, login, server, password);
  // Wiped before the result is checked, so the copy is cleared on the failure path as well as on
  // success.
  wipe_text(password);
  if (!saved) return reply_error(saved.error_text());
  return reply_null();
}

Reply station_password_read_cmd(CallCtx& ctx) {
  auto login = ctx.arg(cmd::station_password_read::login);
  auto server = ctx.arg(cmd::station_password_read::server);
  StationPasswordRead read = read_station_password(ctx.window, login, server);
  // Three outcomes are told apart in this order: an error text, null when there is neither error
  // nor password, and otherwise the password as JSON text.
  if (read.error) return reply_error(std::move(*read.error));
  if (!read.password) return reply_null();
  // The reply must be built before the wipe, because it takes its text from the same string. In
  // the other order it would carry cleared bytes.
  Reply reply = reply_json(*read.password);
  wipe_text(read.password);
  return reply;
}

Reply network_probe_start_cmd(CallCtx& ctx) {
  auto server = ctx.arg(cmd::network_probe_start::server);
  auto minutes = ctx.arg(cmd::network_probe_start::durationMinutes);
  // The explicit Reply return type gives the error and success branches one common type, whatever
  // the two helpers return.
  return with_state<NetworkProbeEngine>(ctx, kNetworkProbeUnavailable, [&](NetworkProbeEngine& engine) -> Reply {
    Result<ProbeSession> start = start_network_probe(engine, server, minutes);
    if (!start) return reply_error(start.error_text());
    return reply_json(*start);
  });
}

Reply network_probe_status_cmd(CallCtx& ctx) {
  return with_state<NetworkProbeEngine>(ctx, kNetworkProbeUnavailable,
                                        [](NetworkProbeEngine& engine) { return network_probe_snapshot(engine); });
}

Reply network_probe_stop_cmd(CallCtx& ctx) {
  return with_state<NetworkProbeEngine>(ctx, kNetworkProbeUnavailable,
                                        [](NetworkProbeEngine& engine) { return stop_network_probe(engine); });
}

// Uses neither arguments nor a shared state, so the context is unnamed and no engine has to be
// available.
Reply open_component_licenses_cmd(CallCtx&) {
  if (auto opened = open_component_licenses_folder(); !opened) return reply_error(opened.error_text());
  return reply_null();
}

}  // namespace

void register_probe_commands(CommandTable& t) {
  // Saving and reading a password touch no engine state; the three network probe commands share
  // NetworkProbeEngine.
  t.add<cmd::station_password_save>(&station_password_save_cmd);
  t.add<cmd::station_password_read>(&station_password_read_cmd);
  t.add<cmd::network_probe_start>(&network_probe_start_cmd);
  t.add<cmd::network_probe_status>(&network_probe_status_cmd);
  t.add<cmd::network_probe_stop>(&network_probe_stop_cmd);
  t.add<cmd::open_component_licenses>(&open_component_licenses_cmd);
}

}  // namespace vz
