// Pre-listen and transition-preview commands. Every starter stops the other two previewers first, taking
// and releasing one state at a time.
#include "audio/engine.h"
#include "audio/crossfade_preview.h"
#include "audio/prelisten.h"
#include "audio/transition_preview.h"
#include "ipc/command_support.h"
#include "ipc/command_table.h"
#include "ipc/commands/preview.h"

namespace vz {

namespace {

// The three stop helpers share one shape: take a single state, stop its preview, answer null.
// Whatever the stop call itself returns is not looked at, so a reply that is not ok means the
// state could not be used. The starters below rely on that when they test ok.
Reply stop_transition(CallCtx& c) {
  return with_state<TransitionPreviewEngine>(c, kTransitionPreviewUnavailable, [](TransitionPreviewEngine& tp) {
    stop_transition_preview(tp);
    return reply_null();
  });
}

// Stops only the preview held by AudioEngine. The playout commands use the same state type, but
// this calls stop_preview and not stop, which is the call behind audio_stop.
Reply stop_engine_preview(CallCtx& c) {
  return with_state<AudioEngine>(c, kAudioEngineUnavailable, [](AudioEngine& e) {
    e.stop_preview();
    return reply_null();
  });
}

Reply stop_pfl(CallCtx& c) {
  return with_state<PrelistenEngine>(c, kPrelistenUnavailable, [](PrelistenEngine& p) {
    stop_prelisten(p);
    return reply_null();
  });
}

Reply pfl_play(CallCtx& c) {
  auto path = c.arg(cmd::pfl_play::path);
  auto device = c.arg(cmd::pfl_play::deviceName);
  auto volume = clamp_float(c.arg(cmd::pfl_play::volume));
  auto duration = clamp_ms(c.arg(cmd::pfl_play::durationMs));
  auto position = clamp_ms(c.arg(cmd::pfl_play::positionMs));
  // Each helper has released its state before the next one is asked for, so no two are held
  // together and no lock order between them is needed. A failed stop becomes the answer and
  // nothing is started. If the engine is unavailable, for instance, the transition preview has
  // already been stopped but start_prelisten is not reached.
  if (auto r = stop_transition(c); !r.ok) return r;
  if (auto r = stop_engine_preview(c); !r.ok) return r;
  return with_state<PrelistenEngine>(c, kPrelistenUnavailable, [&](PrelistenEngine& p) {
    return start_prelisten(p, path, device, volume, duration, position);
  });
}

Reply pfl_pause(CallCtx& c) {
  // The caller sends the wanted state instead of asking for a toggle, so this one command serves
  // both pausing and resuming.
  auto paused = c.arg(cmd::pfl_pause::paused);
  return with_state<PrelistenEngine>(c, kPrelistenUnavailable,
                                     [&](PrelistenEngine& p) { return pause_prelisten(p, paused); });
}

Reply pfl_seek(CallCtx& c) {
  auto position = clamp_ms(c.arg(cmd::pfl_seek::positionMs));
  return with_state<PrelistenEngine>(c, kPrelistenUnavailable,
                                     [&](PrelistenEngine& p) { return seek_prelisten(p, position); });
}

Reply pfl_volume(CallCtx& c) {
  auto volume = clamp_float(c.arg(cmd::pfl_volume::volume));
  return with_state<PrelistenEngine>(c, kPrelistenUnavailable, [&](PrelistenEngine& p) {
    // The caller gets null whatever the volume call did. Pause and seek instead pass on what their
    // functions return.
    set_prelisten_volume(p, volume);
    return reply_null();
  });
}

// Uses the same helper as the starters, so an explicit stop and the stop made before another
// preview stay identical.
Reply pfl_stop(CallCtx& c) { return stop_pfl(c); }

Reply pfl_status(CallCtx& c) {
  return with_state<PrelistenEngine>(c, kPrelistenUnavailable, [](PrelistenEngine& p) { return prelisten_status(p); });
}

Reply transition_preview_play(CallCtx& c) {
  auto clips = c.arg(cmd::transition_preview_play::clips);
  auto start = clamp_ms(c.arg(cmd::transition_preview_play::startMs));
  auto end = clamp_ms(c.arg(cmd::transition_preview_play::endMs));
  auto device = c.arg(cmd::transition_preview_play::deviceName);
  auto volume = clamp_float(c.arg(cmd::transition_preview_play::volume));
  // Stops the two previewers other than its own. A transition preview that is already playing is
  // left to start_transition_preview, which receives the same engine object.
  if (auto r = stop_pfl(c); !r.ok) return r;
  if (auto r = stop_engine_preview(c); !r.ok) return r;
  return with_state<TransitionPreviewEngine>(c, kTransitionPreviewUnavailable, [&](TransitionPreviewEngine& tp) {
    return start_transition_preview(tp, clips, start, end, device, volume);
  });
}

Reply transition_preview_stop(CallCtx& c) { return stop_transition(c); }

Reply audio_preview_transition(CallCtx& c) {
  // The request takes the name r here, which is why the stop results below are called reply.
  // Outgoing and incoming cue points are separate fields, so assign each from the descriptor with
  // the matching prefix.
  CrossfadeRequest r;
  r.outgoing_path = c.arg(cmd::audio_preview_transition::outgoingPath);
  r.incoming_path = c.arg(cmd::audio_preview_transition::incomingPath);
  r.overlap_ms = clamp_ms(c.arg(cmd::audio_preview_transition::overlapMs));
  r.fade_out_ms = clamp_ms(c.arg(cmd::audio_preview_transition::fadeOutMs));
  r.fade_in_ms = clamp_ms(c.arg(cmd::audio_preview_transition::fadeInMs));
  r.outgoing_cue_in_ms = clamp_ms(c.arg(cmd::audio_preview_transition::outgoingCueInMs));
  r.outgoing_cue_out_ms = clamp_ms(c.arg(cmd::audio_preview_transition::outgoingCueOutMs));
  r.incoming_cue_in_ms = clamp_ms(c.arg(cmd::audio_preview_transition::incomingCueInMs));
  r.incoming_cue_out_ms = clamp_ms(c.arg(cmd::audio_preview_transition::incomingCueOutMs));
  auto device = c.arg(cmd::audio_preview_transition::deviceName);
  auto volume = clamp_float(c.arg(cmd::audio_preview_transition::volume));
  // This preview plays through AudioEngine, so the transition and pre-listen states are the ones
  // to stop. The engine's own earlier preview gets no stop call here; preview_crossfade runs on
  // that same engine.
  if (auto reply = stop_transition(c); !reply.ok) return reply;
  if (auto reply = stop_pfl(c); !reply.ok) return reply;
  return with_state<AudioEngine>(c, kAudioEngineUnavailable,
                                 [&](AudioEngine& e) { return e.preview_crossfade(device, volume, r); });
}

Reply audio_stop_preview(CallCtx& c) {
  // Covers the transition preview and the engine's preview, but leaves pre-listen alone, which has
  // pfl_stop. The engine is asked only if the first stop was ok, and its reply is then the answer.
  if (auto r = stop_transition(c); !r.ok) return r;
  return stop_engine_preview(c);
}

}  // namespace

void register_preview_commands(CommandTable& t) {
  // None of these entries passes a second function to add, as write_project_file does for its
  // announcement, so dispatch needs only the handler.
  t.add<cmd::pfl_play>(&pfl_play);
  t.add<cmd::pfl_pause>(&pfl_pause);
  t.add<cmd::pfl_seek>(&pfl_seek);
  t.add<cmd::pfl_volume>(&pfl_volume);
  t.add<cmd::pfl_stop>(&pfl_stop);
  t.add<cmd::pfl_status>(&pfl_status);
  t.add<cmd::transition_preview_play>(&transition_preview_play);
  t.add<cmd::transition_preview_stop>(&transition_preview_stop);
  t.add<cmd::audio_preview_transition>(&audio_preview_transition);
  t.add<cmd::audio_stop_preview>(&audio_stop_preview);
}

}  // namespace vz
