// Commands of the window pin, the playlist folder, the service links and the runtime description.
#include "ipc/async_runtime.h"
#include "ipc/command_table.h"
#include "ipc/commands/window.h"
#include "platform/paths/paths.h"
#include "records/window_records.h"
#include "main_window/window_actions.h"

namespace vz {
namespace {

// Replies with a default-constructed record; nothing from the call goes into it.
Reply desktop_runtime_info_cmd(CallCtx&) { return reply_json(DesktopRuntimeInfo{}); }

// Passes the calling window's label along with the flag, so the check of who may pin the window is
// not made here.
Reply studio_window_topmost_cmd(CallCtx& ctx) {
  auto enabled = ctx.arg(cmd::studio_window_topmost::enabled);
  auto r = set_main_window_topmost(ctx.app.windows, ctx.window, enabled);
  if (!r.ok()) return reply_error(r.error_text());
  return reply_json(r.value());
}

// Resolves the folder from the caller's label and the user's documents folder.
Reply playlist_library_directory_cmd(CallCtx& ctx) {
  auto r = resolve_playlist_library_directory(ctx.window, paths::documents_dir());
  if (!r.ok()) return reply_error(r.error_text());
  return reply_json(r.value());
}

Reply open_radio_signup_cmd(CallCtx& ctx) {
  // Refused before any job is queued.
  if (ctx.window != "main") return reply_error(kSignupOnlyMainText);
  return run_blocking(
      kWebsiteFailedText,
      [] {
        // A failure to open the page replies with its own text; kWebsiteFailedText is handed to
        // run_blocking separately.
        Result<void> s = open_signup_page();
        return s.ok() ? reply_null() : reply_error(s.error_text());
      },
      false);
}

// Unlike the sign-up command, this one accepts a call from any window and opens the page directly,
// without the blocking pool.
Reply open_studio_forum_cmd(CallCtx&) {
  Result<void> s = open_url_in_browser(studio_forum_address());
  return s.ok() ? reply_null() : reply_error(s.error_text());
}

// Same course as the forum command, with the support address.
Reply open_support_page_cmd(CallCtx&) {
  Result<void> s = open_url_in_browser(support_page_address());
  return s.ok() ? reply_null() : reply_error(s.error_text());
}

}  // namespace

// Enters the handlers of this group under their command types.
void register_window_commands(CommandTable& t) {
  t.add<cmd::desktop_runtime_info>(&desktop_runtime_info_cmd);
  t.add<cmd::studio_window_topmost>(&studio_window_topmost_cmd);
  t.add<cmd::playlist_library_directory>(&playlist_library_directory_cmd);
  t.add<cmd::open_radio_signup>(&open_radio_signup_cmd);
  t.add<cmd::open_studio_forum>(&open_studio_forum_cmd);
  t.add<cmd::open_support_page>(&open_support_page_cmd);
}

}  // namespace vz
