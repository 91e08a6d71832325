// Playout commands: tracks, crossfade, pause and resume, seek, stop and fade stop, volume, overlays
// and cart pads, the status poll and the test tone. Each reads its arguments, locks AudioEngine once
// and answers its AudioStatus or an error text.
#include "audio/engine.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/playout.h"
#include "records/playout_records.h"

namespace vz {
namespace {

// Binds the state type and the "unavailable" error text once, so the handlers below differ only in
// their arguments and the engine call. Several of them pass lambdas that capture locals by
// reference, so the body must finish before this returns. A body kept for later would read dead
// stack variables.
template <class F>
Reply on_engine(CallCtx& ctx, F&& body) {
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, std::forward<F>(body));
}

// audio_play and audio_play_loop take the same arguments.
template <class Command>
Reply play_common(CallCtx& ctx, bool loop) {
  // Command supplies the argument descriptors, so it must have path, cueInMs and cueOutMs. A
  // command lacking one of them fails to compile here rather than at run time.
  auto path = ctx.arg(Command::path);
  auto cue_in = ctx.arg(Command::cueInMs);
  auto cue_out = ctx.arg(Command::cueOutMs);
  return on_engine(ctx, [&](AudioEngine& e) { return e.play(path, loop, cue_in, cue_out); });
}

// The two handlers differ in the descriptor type and the loop flag. Both must name the right
// command, because the flag alone decides whether the track repeats.
Reply audio_play_cmd(CallCtx& ctx) { return play_common<cmd::audio_play>(ctx, false); }
Reply audio_play_loop_cmd(CallCtx& ctx) { return play_common<cmd::audio_play_loop>(ctx, true); }

Reply audio_pause_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.pause(); });
}

Reply audio_resume_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.resume(); });
}

Reply audio_stop_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.stop(); });
}

Reply audio_fade_stop_cmd(CallCtx& ctx) {
  // The argument is read and clamped before on_engine is entered, so the engine lock covers the
  // fade_stop call and not the argument handling. The other handlers with arguments keep this
  // order too.
  auto duration = clamp_ms(ctx.arg(cmd::audio_fade_stop::durationMs));
  return on_engine(ctx, [&](AudioEngine& e) { return e.fade_stop(duration); });
}

Reply audio_seek_cmd(CallCtx& ctx) {
  auto position = clamp_ms(ctx.arg(cmd::audio_seek::positionMs));
  return on_engine(ctx, [&](AudioEngine& e) { return e.seek(position); });
}

Reply audio_set_volume_cmd(CallCtx& ctx) {
  auto volume = clamp_float(ctx.arg(cmd::audio_set_volume::volume));
  return on_engine(ctx, [&](AudioEngine& e) { return e.set_volume(volume); });
}

Reply audio_crossfade_cmd(CallCtx& ctx) {
  auto next = ctx.arg(cmd::audio_crossfade::nextPath);
  auto overlap = clamp_ms(ctx.arg(cmd::audio_crossfade::overlapMs));
  auto fade_out = clamp_ms(ctx.arg(cmd::audio_crossfade::fadeOutMs));
  auto fade_in = clamp_ms(ctx.arg(cmd::audio_crossfade::fadeInMs));
  auto cue_in = clamp_ms(ctx.arg(cmd::audio_crossfade::cueInMs));
  auto cue_out = clamp_ms(ctx.arg(cmd::audio_crossfade::cueOutMs));
  // Five clamp_ms results go in by position: overlap, fade out, fade in, cue in, cue out. Swapping
  // two of them can still compile, so check the order against the engine's declaration when either
  // side changes.
  return on_engine(ctx, [&](AudioEngine& e) { return e.crossfade(next, overlap, fade_out, fade_in, cue_in, cue_out); });
}

Reply audio_play_overlay_cmd(CallCtx& ctx) {
  auto path = ctx.arg(cmd::audio_play_overlay::path);
  auto ducking = clamp_float(ctx.arg(cmd::audio_play_overlay::duckingDb));
  return on_engine(ctx, [&](AudioEngine& e) { return e.play_playlist_overlay(path, ducking); });
}

Reply audio_stop_overlays_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.stop_overlays(); });
}

Reply audio_toggle_cart_cmd(CallCtx& ctx) {
  // Ten values travel in a named request instead of a long positional call. It is filled
  // completely before the engine is locked, and toggle_cart then sees it as one piece.
  OverlayRequest r;
  r.id = ctx.arg(cmd::audio_toggle_cart::cartId);
  r.path = ctx.arg(cmd::audio_toggle_cart::path);
  r.ducking_db = clamp_float(ctx.arg(cmd::audio_toggle_cart::duckingDb));
  r.fade_in_ms = clamp_ms(ctx.arg(cmd::audio_toggle_cart::fadeInMs));
  r.fade_out_ms = clamp_ms(ctx.arg(cmd::audio_toggle_cart::fadeOutMs));
  r.duck_attack_ms = clamp_ms(ctx.arg(cmd::audio_toggle_cart::duckAttackMs));
  r.duck_release_ms = clamp_ms(ctx.arg(cmd::audio_toggle_cart::duckReleaseMs));
  r.stop_others = ctx.arg(cmd::audio_toggle_cart::stopOthers);
  r.cue_in_ms = clamp_ms(ctx.arg(cmd::audio_toggle_cart::cueInMs));
  r.cue_out_ms = clamp_ms(ctx.arg(cmd::audio_toggle_cart::cueOutMs));
  return on_engine(ctx, [&](AudioEngine& e) { return e.toggle_cart(r); });
}

Reply audio_stop_cart_cmd(CallCtx& ctx) {
  // This is the same kind of identifier that audio_toggle_cart puts into OverlayRequest::id, so a
  // caller stops a pad with the cartId it toggled it with.
  auto id = ctx.arg(cmd::audio_stop_cart::cartId);
  auto fade = clamp_ms(ctx.arg(cmd::audio_stop_cart::fadeOutMs));
  return on_engine(ctx, [&](AudioEngine& e) { return e.stop_cart(id, fade); });
}

Reply audio_status_cmd(CallCtx& ctx) {
  // The poll takes the same engine lock as the commands that change playback, so a snapshot falls
  // before or after such a call, not in the middle of it.
  return on_engine(ctx, [](AudioEngine& e) { return e.status_snapshot(); });
}

Reply audio_test_tone_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.test_tone(); });
}

}  // namespace

void register_playout_commands(CommandTable& t) {
  // The command type given to add must be the one whose descriptors the handler reads. For
  // example, audio_play_loop goes with the handler that instantiates play_common for
  // cmd::audio_play_loop. A new handler cannot be reached through the table until it has a line
  // here.
  t.add<cmd::audio_play>(&audio_play_cmd);
  t.add<cmd::audio_play_loop>(&audio_play_loop_cmd);
  t.add<cmd::audio_pause>(&audio_pause_cmd);
  t.add<cmd::audio_resume>(&audio_resume_cmd);
  t.add<cmd::audio_stop>(&audio_stop_cmd);
  t.add<cmd::audio_fade_stop>(&audio_fade_stop_cmd);
  t.add<cmd::audio_seek>(&audio_seek_cmd);
  t.add<cmd::audio_set_volume>(&audio_set_volume_cmd);
  t.add<cmd::audio_crossfade>(&audio_crossfade_cmd);
  t.add<cmd::audio_play_overlay>(&audio_play_overlay_cmd);
  t.add<cmd::audio_stop_overlays>(&audio_stop_overlays_cmd);
  t.add<cmd::audio_toggle_cart>(&audio_toggle_cart_cmd);
  t.add<cmd::audio_stop_cart>(&audio_stop_cart_cmd);
  t.add<cmd::audio_status>(&audio_status_cmd);
  t.add<cmd::audio_test_tone>(&audio_test_tone_cmd);
}

}  // namespace vz
