// Commands of the self-updater: status, check, download, the backup before an update and the install.
// The check and the download hold `UpdateState` only at their start and end (and the download once per
// block for its progress); their network work runs on the blocking pool without any lock.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "audio/engine.h"
#include "audio/prelisten.h"
#include "audio/transition_preview.h"
#include "broadcast/broadcast_controller.h"
#include "broadcast/broadcast_engine.h"
#include "call_mixer/call_mixer.h"
#include "microphone/microphone_engine.h"
#include "ipc/async_runtime.h"
#include "ipc/command_table.h"
#include "ipc/commands/update.h"
#include "platform/paths/paths.h"
#include "updater/update_backup.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater/install_handover.h"
#include "updater/update_error.h"
#include "updater/update_state.h"

namespace vz {
namespace {

using updater::update_error;

// Hands the managed state itself to the snapshot function instead of locking here; a failed
// snapshot becomes an error reply.
Reply studio_update_status_cmd(CallCtx& ctx) {
  auto r = updater::update_status_snapshot(ctx.app.states.get<UpdateState>());
  if (!r) return reply_error(r.error_text());
  return reply_json(*r);
}

// Runs `work` on the blocking pool; a failure of the work itself gives the UPD-UNKNOWN text.
template <class T>
Result<T> run_update_work(std::function<Result<T>()> work) {
  // The pool job can only return a Reply, so the typed result travels through this slot. Shared
  // ownership keeps it alive for both the job and this function.
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  Reply r = run_blocking(
      update_error("UPD-UNKNOWN"),
      [outcome, work = std::move(work)] {
        // An error that `work` returns is stored like a value and the job still replies null, so
        // its own text reaches the caller.
        outcome->emplace(work());
        return reply_null();
      },
      false);
  // Reached with an empty slot when the job did not get as far as storing a result; the test keeps
  // the dereference below valid.
  if (!r.ok || !*outcome) return Result<T>::error(update_error("UPD-UNKNOWN"));
  return std::move(**outcome);
}

Reply studio_update_check_cmd(CallCtx& ctx) {
  auto& state = ctx.app.states.get<UpdateState>();
  {
    // The block ends this guard before the work starts; the state can then be locked by others
    // during the check.
    auto guard = state.lock();
    if (guard.poisoned()) return reply_error(update_error("UPD-UNKNOWN"));
    // Claims the updater for this check. From here on, a finished check must reach end_check
    // whether it succeeded or failed.
    if (!guard->start_check()) return reply_error(update_error("UPD-BUSY"));
  }
  auto offer = run_update_work<std::optional<Candidate>>([] { return updater::check_studio_update(); });
  auto guard = state.lock();
  if (guard.poisoned()) return reply_error(update_error("UPD-UNKNOWN"));
  if (!offer.ok()) {
    // Passes no candidate, as a successful check that found none also does; only the reply tells
    // the two apart.
    guard->end_check(std::nullopt);
    return reply_error(offer.error_text());
  }
  guard->end_check(std::move(offer.value()));
  // Built under the same guard as end_check, so no other command can change the state between the
  // two.
  return reply_json(updater::update_status_of(*guard));
}

Reply studio_update_download_cmd(CallCtx& ctx) {
  auto& state = ctx.app.states.get<UpdateState>();
  Candidate candidate;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return reply_error(update_error("UPD-UNKNOWN"));
    // Claims the download and yields the candidate to fetch. It is moved into a local, so the work
    // needs no lock to read the version and address.
    auto started = guard->start_download();
    if (!started) return reply_error(started.error_text());
    candidate = std::move(started).value();
  }
  // A pointer lets both lambdas below capture the shared state by value without copying it.
  auto* shared = &state;
  auto bytes = run_update_work<std::string>([candidate, shared] {
    return updater::download_studio_update(candidate.version, candidate.url,
                                           [shared](uint64_t downloaded, std::optional<uint64_t> total) {
                                             // Locks anew for each progress report. The guard from
                                             // the start must be gone by now: this command waits
                                             // for the work, so holding it would leave both
                                             // waiting for each other. A poisoned state loses the
                                             // progress report, not the download.
                                             auto g = shared->lock();
                                             if (!g.poisoned()) g->record_progress(downloaded, total);
                                           });
  });
  auto guard = state.lock();
  if (guard.poisoned()) return reply_error(update_error("UPD-UNKNOWN"));
  if (!bytes.ok()) {
    guard->end_download(std::nullopt);
    return reply_error(bytes.error_text());
  }
  // Moves the downloaded bytes into the state, where the install command later finds them through
  // download().
  guard->end_download(std::move(bytes.value()));
  return reply_json(updater::update_status_of(*guard));
}

// Works on the contents sent with the call and the application data folder; it neither reads nor
// changes UpdateState.
Reply studio_update_backup_cmd(CallCtx& ctx) {
  auto contents = ctx.arg(cmd::studio_update_backup::contents);
  auto r = updater::backup_before_update(contents, paths::app_data_dir());
  if (!r.ok()) return reply_error(r.error_text());
  return reply_json(r.value());
}

// The install gate: every state only tried, never waited for; on success the process ends holding them.
Reply studio_update_install_cmd(CallCtx& ctx) {
  // The guards are locals of the whole function, so an early return releases all those taken so
  // far. Trying instead of waiting also rules out a deadlock with code that locks these states in
  // another order.
  auto update = ctx.app.states.get<UpdateState>().try_lock();
  if (!update.owns_lock() || update.poisoned()) return reply_error(update_error("UPD-BUSY"));
  // A free lock is not enough: a running check or download lets go of it during its network work
  // and shows only through busy().
  if (update->busy()) return reply_error(update_error("UPD-BUSY"));
  if (updater::is_legacy_install()) return reply_error(update_error("UPD-LEGACY"));
  // Both are dereferenced at the install below, so each must be present.
  if (update->candidate() == nullptr || update->download() == nullptr)
    return reply_error(update_error("UPD-NOT-READY"));

  // The four audio states are taken before any is inspected and kept to the end, so nothing that
  // needs one of these locks can start between the activity check and the exit.
  auto audio = ctx.app.states.get<AudioEngine>().try_lock();
  if (!audio.owns_lock() || audio.poisoned()) return reply_error(update_error("UPD-AUDIO-BUSY"));
  auto microphone = ctx.app.states.get<MicrophoneEngine>().try_lock();
  if (!microphone.owns_lock() || microphone.poisoned()) return reply_error(update_error("UPD-AUDIO-BUSY"));
  auto prelisten = ctx.app.states.get<PrelistenEngine>().try_lock();
  if (!prelisten.owns_lock() || prelisten.poisoned()) return reply_error(update_error("UPD-AUDIO-BUSY"));
  auto preview = ctx.app.states.get<TransitionPreviewEngine>().try_lock();
  if (!preview.owns_lock() || preview.poisoned()) return reply_error(update_error("UPD-AUDIO-BUSY"));

  updater::AudioActivity activity;
  const AudioStatus status = audio->status_snapshot();
  activity.playout_state = status.state;
  activity.recording = status.recording;
  activity.overlaying = status.overlaying;
  activity.previewing = status.previewing;
  activity.transitioning = status.transitioning;
  // Overlays count as active from the list of their ids too, separately from the overlaying flag.
  activity.overlay_ids_active = !status.activeOverlayIds.empty();
  activity.broadcast_state = engine_broadcast_controller(*audio).broadcast_status_snapshot().state;
  activity.microphone_active = microphone->status_snapshot().active;
  activity.prelisten_unfinished = !prelisten_status(*prelisten).finished;
  activity.transition_preview_sounding = transition_preview_sounding(*preview);
  // Each mixer channel adds one entry; without a capture, its capture_state keeps its default.
  for (const CallerStatus& caller : mixer_status_snapshot(audio->call_mixer()).channels) {
    updater::CallerActivity c;
    c.return_active = caller.returnActive;
    if (caller.capture) c.capture_state = enum_name(caller.capture->state);
    activity.callers.push_back(std::move(c));
  }
  // The one decision on all the collected activity; a refusal releases every guard and the program
  // goes on.
  if (updater::audio_in_use(activity)) return reply_error(update_error("UPD-AUDIO-BUSY"));

  // A failed install replies and releases the guards. After success there is no return: _exit
  // skips destructors and exit handlers, so buffered output has to be flushed by hand first.
  if (auto installed = updater::install_portable_update(*update->download(), update->candidate()->version); !installed)
    return reply_error(installed.error_text());
  // The helper has confirmed: end now, with every lock still held and without answering.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

// Enters the five handlers under their command types.
void register_update_commands(CommandTable& t) {
  t.add<cmd::studio_update_status>(&studio_update_status_cmd);
  t.add<cmd::studio_update_check>(&studio_update_check_cmd);
  t.add<cmd::studio_update_download>(&studio_update_download_cmd);
  t.add<cmd::studio_update_backup>(&studio_update_backup_cmd);
  t.add<cmd::studio_update_install>(&studio_update_install_cmd);
}

}  // namespace vz
