// Commands of the secondary windows: one body per operation for all three windows, told apart by their
// kind (label and texts, main_window/secondary_windows.h), and the mixer and playlist windows' openers.
#include "ipc/commands/secondary_window.h"

#include "ipc/command_table.h"
#include "main_window/database_window.h"
#include "main_window/mixer_window.h"
#include "main_window/playlist_window.h"
#include "main_window/secondary_windows.h"
#include "records/window_records.h"

namespace vz {
namespace {

// Turns the Result of a window operation into a reply: the error text on failure, null for a
// Result<void>, otherwise the value as JSON.
template <class T>
Reply answer(const Result<T>& r) {
  if (!r.ok()) return reply_error(r.error_text());
  // The choice is made at compile time because a Result<void> has no value to serialise, so that
  // branch must not be instantiated for it.
  if constexpr (std::is_void_v<T>)
    return reply_null();
  else
    return reply_json(r.value());
}

// Kind is a template argument, so each window gets its own function with the plain signature the
// command table takes, and needs no lookup at run time.
template <const SecondaryWindowKind& Kind>
Reply exists_cmd(CallCtx& ctx) {
  return answer(secondary_window_exists(ctx.app.windows, ctx.window, Kind));
}

// Command is a parameter besides Kind because `enabled` is declared by each command's own type.
// The two must name the same window: nothing here ties them together, and the pairing is made at
// registration.
template <class Command, const SecondaryWindowKind& Kind>
Reply topmost_cmd(CallCtx& ctx) {
  // An absent flag stays an empty optional and is passed on as such, distinct from false.
  const std::optional<bool> enabled = ctx.arg(Command::enabled);
  return answer(secondary_window_topmost(ctx.app.windows, ctx.window, Kind, enabled));
}

// The host goes on as a pointer, as in the other templates; the openers below need a reference and
// therefore test it first.
template <const SecondaryWindowKind& Kind>
Reply close_cmd(CallCtx& ctx) {
  return answer(secondary_window_close(ctx.app.windows, ctx.window, Kind));
}

// Registered for the database and playlist windows only; the mixer has no such command.
template <const SecondaryWindowKind& Kind>
Reply focus_main_cmd(CallCtx& ctx) {
  return answer(focus_main_from_secondary(ctx.app.windows, ctx.window, Kind));
}

// Works in its own task: every window operation is carried out on the event loop by the shell.
Reply mixer_window_open_cmd(CallCtx& ctx) {
  const std::optional<MixerWindowBounds> bounds = ctx.arg(cmd::mixer_window_open::bounds);
  // The caller is checked before the host, so a call from another window gets the mixer's own text
  // even when there is no host.
  if (ctx.window != "main") return reply_error(kMixerOpenOnlyFromMainText);
  if (ctx.app.windows == nullptr) return reply_error("window not found: main");
  // Stays empty when the page sent no bounds, which leaves the placement to the opener. The fields
  // are copied one by one because the command's record and SavedWindowBounds are separate types.
  std::optional<SavedWindowBounds> saved;
  if (bounds) saved = SavedWindowBounds{bounds->x, bounds->y, bounds->width, bounds->height};
  return answer(open_mixer_window(*ctx.app.windows, ctx.window, saved));
}

// Follows the mixer opener's order of checks, but reads its bounds as DatabaseWindowBounds, the
// record it shares with the database opener.
Reply playlist_window_open_cmd(CallCtx& ctx) {
  const std::optional<DatabaseWindowBounds> bounds = ctx.arg(cmd::playlist_window_open::bounds);
  if (ctx.window != "main") return reply_error(kPlaylistOpenOnlyFromMainText);
  if (ctx.app.windows == nullptr) return reply_error("window not found: main");
  std::optional<SavedWindowBounds> saved;
  if (bounds) saved = SavedWindowBounds{bounds->x, bounds->y, bounds->width, bounds->height};
  return answer(open_playlist_window(*ctx.app.windows, ctx.window, saved));
}

Reply database_window_open_cmd(CallCtx& ctx) {
  const std::optional<DatabaseWindowBounds> bounds = ctx.arg(cmd::database_window_open::bounds);
  if (ctx.window != "main") return reply_error(kDatabaseOpenOnlyFromMainText);
  // Must come before the dereference in the call to open_database_window.
  if (ctx.app.windows == nullptr) return reply_error("window not found: main");
  std::optional<SavedWindowBounds> saved;
  if (bounds) saved = SavedWindowBounds{bounds->x, bounds->y, bounds->width, bounds->height};
  return answer(open_database_window(*ctx.app.windows, ctx.window, saved));
}

}  // namespace

// Binds each command type to its handler; the templates are instantiated here, once per window
// kind.
void register_secondary_window_commands(CommandTable& t) {
  t.add<cmd::mixer_window_open>(&mixer_window_open_cmd);
  t.add<cmd::mixer_window_exists>(&exists_cmd<kMixerWindowKind>);
  t.add<cmd::mixer_window_topmost>(&topmost_cmd<cmd::mixer_window_topmost, kMixerWindowKind>);
  t.add<cmd::mixer_window_close>(&close_cmd<kMixerWindowKind>);
  t.add<cmd::database_window_open>(&database_window_open_cmd);
  t.add<cmd::database_window_exists>(&exists_cmd<kDatabaseWindowKind>);
  t.add<cmd::database_window_topmost>(&topmost_cmd<cmd::database_window_topmost, kDatabaseWindowKind>);
  t.add<cmd::database_window_close>(&close_cmd<kDatabaseWindowKind>);
  t.add<cmd::database_window_focus_main>(&focus_main_cmd<kDatabaseWindowKind>);
  t.add<cmd::playlist_window_open>(&playlist_window_open_cmd);
  t.add<cmd::playlist_window_exists>(&exists_cmd<kPlaylistWindowKind>);
  t.add<cmd::playlist_window_topmost>(&topmost_cmd<cmd::playlist_window_topmost, kPlaylistWindowKind>);
  t.add<cmd::playlist_window_close>(&close_cmd<kPlaylistWindowKind>);
  t.add<cmd::playlist_window_focus_main>(&focus_main_cmd<kPlaylistWindowKind>);
}

}  // namespace vz
