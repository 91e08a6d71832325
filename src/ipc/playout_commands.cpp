// Playout commands: tracks, crossfade, pause and resume, seek, stop and fade stop, volume, overlays
// and cart pads, the status poll and the test tone. Each reads its arguments, locks AudioEngine once
// and answers its AudioStatus or an error text.
#include "audio/engine.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "records/playout_records.h"

namespace vz {
namespace {

template <class F>
Reply on_engine(CallCtx& ctx, F&& body) {
  return with_state<AudioEngine>(ctx, kAudioEngineUnavailable, std::forward<F>(body));
}

Reply play_common(CallCtx& ctx, bool loop) {
  auto path = ctx.req<std::string>("path");
  auto cue_in = ctx.opt<uint64_t>("cueInMs");
  auto cue_out = ctx.opt<uint64_t>("cueOutMs");
  return on_engine(ctx, [&](AudioEngine& e) { return e.play(path, loop, cue_in, cue_out); });
}

Reply audio_play_cmd(CallCtx& ctx) { return play_common(ctx, false); }
Reply audio_play_loop_cmd(CallCtx& ctx) { return play_common(ctx, true); }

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
  auto duration = ctx.req<uint64_t>("durationMs");
  return on_engine(ctx, [&](AudioEngine& e) { return e.fade_stop(duration); });
}

Reply audio_seek_cmd(CallCtx& ctx) {
  auto position = ctx.req<uint64_t>("positionMs");
  return on_engine(ctx, [&](AudioEngine& e) { return e.seek(position); });
}

Reply audio_set_volume_cmd(CallCtx& ctx) {
  auto volume = ctx.req<float>("volume");
  return on_engine(ctx, [&](AudioEngine& e) { return e.set_volume(volume); });
}

Reply audio_crossfade_cmd(CallCtx& ctx) {
  auto next = ctx.req<std::string>("nextPath");
  auto overlap = ctx.req<uint64_t>("overlapMs");
  auto fade_out = ctx.req<uint64_t>("fadeOutMs");
  auto fade_in = ctx.req<uint64_t>("fadeInMs");
  auto cue_in = ctx.opt<uint64_t>("cueInMs");
  auto cue_out = ctx.opt<uint64_t>("cueOutMs");
  return on_engine(ctx, [&](AudioEngine& e) { return e.crossfade(next, overlap, fade_out, fade_in, cue_in, cue_out); });
}

Reply audio_play_overlay_cmd(CallCtx& ctx) {
  auto path = ctx.req<std::string>("path");
  auto ducking = ctx.req<float>("duckingDb");
  return on_engine(ctx, [&](AudioEngine& e) { return e.play_playlist_overlay(path, ducking); });
}

Reply audio_stop_overlays_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.stop_overlays(); });
}

Reply audio_toggle_cart_cmd(CallCtx& ctx) {
  OverlayRequest r;
  r.id = ctx.req<std::string>("cartId");
  r.path = ctx.req<std::string>("path");
  r.ducking_db = ctx.req<float>("duckingDb");
  r.fade_in_ms = ctx.req<uint64_t>("fadeInMs");
  r.fade_out_ms = ctx.req<uint64_t>("fadeOutMs");
  r.duck_attack_ms = ctx.req<uint64_t>("duckAttackMs");
  r.duck_release_ms = ctx.req<uint64_t>("duckReleaseMs");
  r.stop_others = ctx.req<bool>("stopOthers");
  r.cue_in_ms = ctx.opt<uint64_t>("cueInMs");
  r.cue_out_ms = ctx.opt<uint64_t>("cueOutMs");
  return on_engine(ctx, [&](AudioEngine& e) { return e.toggle_cart(r); });
}

Reply audio_stop_cart_cmd(CallCtx& ctx) {
  auto id = ctx.req<std::string>("cartId");
  auto fade = ctx.opt<uint64_t>("fadeOutMs");
  return on_engine(ctx, [&](AudioEngine& e) { return e.stop_cart(id, fade); });
}

Reply audio_status_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.status_snapshot(); });
}

Reply audio_test_tone_cmd(CallCtx& ctx) {
  return on_engine(ctx, [](AudioEngine& e) { return e.test_tone(); });
}

}  // namespace

void register_playout_commands(CommandTable& t) {
  t.sync("audio_play", &audio_play_cmd);
  t.sync("audio_play_loop", &audio_play_loop_cmd);
  t.sync("audio_pause", &audio_pause_cmd);
  t.sync("audio_resume", &audio_resume_cmd);
  t.sync("audio_stop", &audio_stop_cmd);
  t.sync("audio_fade_stop", &audio_fade_stop_cmd);
  t.sync("audio_seek", &audio_seek_cmd);
  t.sync("audio_set_volume", &audio_set_volume_cmd);
  t.sync("audio_crossfade", &audio_crossfade_cmd);
  t.sync("audio_play_overlay", &audio_play_overlay_cmd);
  t.sync("audio_stop_overlays", &audio_stop_overlays_cmd);
  t.sync("audio_toggle_cart", &audio_toggle_cart_cmd);
  t.sync("audio_stop_cart", &audio_stop_cart_cmd);
  t.sync("audio_status", &audio_status_cmd);
  t.sync("audio_test_tone", &audio_test_tone_cmd);
}

}  // namespace vz
