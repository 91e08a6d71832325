/*
 * Plays the main track and moves from one track to the next, by a direct start, a crossfade or a
 * fading stop. The deck holds a current player and, during a crossfade, an incoming one, each with
 * its own gain cell. Detached workers move the gains in small steps, while the advance methods
 * compute the same curves from the clock and change the deck's state. A worker obeys its token:
 * once that is ended, it writes no more gains. Tokens are therefore ended before the deck sets
 * final gains, so a late step cannot overwrite them.
 */
#include "audio/playout_deck.h"

#include <algorithm>
#include <thread>

#include "audio/fade_math.h"
#include "platform/audio_io/realtime.h"

namespace vz {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void stop_player(std::optional<PlayoutPlayer>& p) {
  if (p && p->sink) p->sink->stop();
  p.reset();
}

// The fades' gains are what the listener hears of a crossfade or a fade stop: their threads run just below
// the output's render threads, so that on a busy machine the incoming track is not held silent (its gain
// still 0) while ordinary work keeps the thread from waking.
constexpr int kRampPriority = audio_io::kRenderPriority - 1;

// 12 ms steps while the crossfade runs, timed from `start` (when the incoming track began to play, not when
// this thread got going); never completes it (the command side does).
void crossfade_ramp_thread(std::shared_ptr<playback::Sink> outgoing, std::shared_ptr<playback::Sink> incoming,
                           GainCellPtr out_gain, GainCellPtr in_gain, MusicGains gains, uint64_t overlap,
                           uint64_t fade_out, uint64_t fade_in, std::shared_ptr<WorkerToken> token,
                           Clock::time_point start) {
  (void)incoming;
  audio_io::make_current_thread_realtime(kRampPriority);
  auto last = start;
  // Counts only time spent playing, added up step by step, so a pause stretches the crossfade
  // instead of skipping part of it.
  double elapsed = 0.0;
  while (elapsed < static_cast<double>(overlap)) {
    std::this_thread::sleep_for(milliseconds(12));
    const auto t = Clock::now();
    // A stopped outgoing track ends the ramp, paused or not.
    if (outgoing->is_stopped()) return;
    if (outgoing->is_paused()) {
      // Moving the reference point forward drops the paused interval from the next difference.
      last = t;
      std::lock_guard g(token->lock);
      if (token->ended) return;
      continue;
    }
    elapsed += ms_between_f(last, t);
    last = t;
    // A late wake-up may overshoot; with a 3000 ms overlap, 3007 is treated as 3000 so the last
    // step lands on the curve's end.
    const double e = std::min(static_cast<double>(overlap), elapsed);
    // The lock spans both the check and the writes, so an end made under it cannot slip in
    // between. The gain locks are taken while it is held, so code holding those must not take a
    // token's lock.
    std::lock_guard g(token->lock);
    if (token->ended) return;
    out_gain->store(crossfade_outgoing_gain(e, overlap, fade_out));
    in_gain->store(crossfade_incoming_gain(e, fade_in));
    gains.apply_player_gains();
  }
}

// 12 ms steps of the fade-stop gain; an ended fade stop writes nothing more.
void fade_stop_thread(MusicGains gains, uint64_t duration, std::shared_ptr<playback::Sink> sink,
                      std::shared_ptr<WorkerToken> token, Clock::time_point start) {
  audio_io::make_current_thread_realtime(kRampPriority);
  uint64_t e = 0;
  do {
    std::this_thread::sleep_for(milliseconds(12));
    // Clamped so the final step computes the gain at exactly the full duration, which also ends
    // the loop.
    e = std::min(duration, ms_between(start, Clock::now()));
    std::lock_guard g(token->lock);
    if (token->ended) return;
    gains.set_fade_gain(fade_stop_gain(static_cast<double>(e), duration));
  } while (e < duration);
  // The lock was released after the last step, so the token is checked again. The sink stops
  // before the fade gain returns to 1.0, otherwise the track would jump back to full level.
  std::lock_guard g(token->lock);
  if (token->ended) return;
  sink->stop();
  gains.set_fade_gain(1.0f);
}

}  // namespace

// stop_players() ends only the crossfade's token, so the fade stop's worker has to be told
// separately. Nothing is joined; the workers keep their own references to sinks, gains and token.
PlayoutDeck::~PlayoutDeck() {
  end_workers();
  stop_players();
}

void PlayoutDeck::end_workers() {
  if (transition_ && transition_->token) transition_->token->end();
  if (fade_stop_state_ && fade_stop_state_->token) fade_stop_state_->token->end();
}

void PlayoutDeck::stop_players() {
  if (transition_) {
    if (transition_->token) transition_->token->end();
    transition_->incoming.sink->stop();
    transition_.reset();
  }
  stop_player(current_);
}

// The token ends before the gain is reset, so 1.0 is the last value written.
void PlayoutDeck::end_fade_stop() {
  if (fade_stop_state_ && fade_stop_state_->token) fade_stop_state_->token->end();
  fade_stop_state_.reset();
  gains_.set_fade_gain(1.0f);
}

// Players stop first; resetting the fade gain earlier would make a fading track loud again for a
// moment.
void PlayoutDeck::stop() {
  stop_players();
  end_fade_stop();
}

Result<void> PlayoutDeck::play(const BusOpener& open_bus, const std::string& path, bool loop,
                               std::optional<uint64_t> cue_in, std::optional<uint64_t> cue_out) {
  // The new file is opened before the old players are stopped, so an unreadable file leaves the
  // current track playing. A failure of the bus or the connection comes later and leaves the deck
  // stopped.
  auto opened = open_track(path, "Не удалось открыть аудиофайл: ", "Не удалось декодировать аудиофайл: ");
  if (!opened.ok()) return opened.failure();
  const auto total = total_ms_of(*opened->decoder);
  const PlayedRange range = played_range(total, cue_in, cue_out);
  stop_players();
  end_fade_stop();
  auto mixer = open_bus();
  if (!mixer.ok()) return mixer.failure();
  auto connected = connect_player(*mixer);
  if (!connected.ok()) return connected.failure();
  std::shared_ptr<playback::Sink> sink = std::move(connected.value());
  GainCellPtr gain = gains_.register_player_gain(sink, 1.0f);
  // A player with nothing to play is ended from the start, not after the device's next pull.
  if (!range.empty) sink->append(build_source(std::move(opened->decoder), opened->gain, range, loop, total));
  sink->play();
  current_ = PlayoutPlayer{path, sink, gain, range.length_ms};
  return {};
}

void PlayoutDeck::pause() {
  // A crossfade whose time has already run out is completed first, so only the new track is
  // paused.
  advance_transition();
  if (current_) current_->sink->pause();
  if (transition_) {
    transition_->incoming.sink->pause();
    // A repeated pause keeps the first moment, otherwise the time between the two calls would
    // count as played.
    if (!transition_->paused_at) transition_->paused_at = Clock::now();
  }
}

void PlayoutDeck::resume() {
  if (current_) current_->sink->play();
  if (transition_) {
    if (transition_->paused_at) {
      // Shifts the start by the length of the pause. Started at 0, paused at 2000 ms and resumed
      // at 5000 ms, it becomes 3000, so elapsed time continues from 2000.
      transition_->started_at += Clock::now() - *transition_->paused_at;
      transition_->paused_at.reset();
    }
    transition_->incoming.sink->play();
  }
}

Result<void> PlayoutDeck::seek(uint64_t position_ms) {
  // Without this, a crossfade that is over but not yet handed over would refuse the seek.
  advance_transition();
  if (transition_) return fail("Перемотка недоступна во время перехода между треками");
  if (!current_) return fail("Сначала запустите трек");
  auto outcome = current_->sink->seek(milliseconds(position_ms), kSeekWait);
  if (!outcome) return fail("Этот формат не поддерживает перемотку: " + outcome.error_text());
  return {};
}

// This is where the incoming player becomes the current one; the worker never does that. Gains are
// worked out from the clock, so the result does not depend on how far the worker got. While
// paused, elapsed time stands still at the moment of the pause.
void PlayoutDeck::advance_transition() {
  if (!transition_) return;
  const auto until = transition_->paused_at ? *transition_->paused_at : Clock::now();
  const double e = ms_between_f(transition_->started_at, until);
  if (current_) {
    current_->gain->store(crossfade_outgoing_gain(e, transition_->overlap_ms, transition_->fade_out_ms));
    gains_.apply_player_gains();
  }
  transition_->incoming.gain->store(crossfade_incoming_gain(e, transition_->fade_in_ms));
  gains_.apply_player_gains();
  if (e < static_cast<double>(transition_->overlap_ms)) return;
  // Ended before the handover, since a late worker step could pull the new track's gain back below
  // 1.0.
  if (transition_->token) transition_->token->end();
  stop_player(current_);
  current_ = std::move(transition_->incoming);
  current_->gain->store(1.0f);
  transition_.reset();
  gains_.apply_player_gains();
}

// Returns true when the next track was started and false when an earlier crossfade is still
// running, which is not an error. A zero overlap becomes a plain play(). Failures after that leave
// the current player as it was.
Result<bool> PlayoutDeck::crossfade(const BusOpener& open_bus, const std::string& next_path, uint64_t overlap_ms,
                                    uint64_t fade_out_ms, uint64_t fade_in_ms, std::optional<uint64_t> cue_in,
                                    std::optional<uint64_t> cue_out) {
  advance_transition();
  if (overlap_ms == 0) {
    if (auto played = play(open_bus, next_path, false, cue_in, cue_out); !played) return played.failure();
    return true;
  }
  if (transition_) return false;
  const uint64_t overlap = std::min(overlap_ms, kMaxFadeMs);
  // Neither fade may outlast the overlap: with a 5000 ms overlap, an 8000 ms fade-out is cut to
  // 5000.
  const uint64_t fade_out = std::min(fade_out_ms, overlap);
  const uint64_t fade_in = std::min(fade_in_ms, overlap);
  auto mixer = open_bus();
  if (!mixer.ok()) return mixer.failure();
  if (!current_) return fail("Сначала запустите уходящий трек");
  auto opened = open_track(next_path,
                           "Не удалось открыть следующий аудиофайл: ", "Не удалось декодировать следующий аудиофайл: ");
  if (!opened.ok()) return opened.failure();
  const auto total = total_ms_of(*opened->decoder);
  const PlayedRange range = played_range(total, cue_in, cue_out);
  auto connected = connect_player(*mixer);
  if (!connected.ok()) return connected.failure();
  std::shared_ptr<playback::Sink> sink = std::move(connected.value());
  // A track with a fade-in is registered at zero, so it stays silent until the ramp raises it.
  GainCellPtr gain = gains_.register_player_gain(sink, fade_in_ms != 0 ? 0.0f : 1.0f);
  if (!range.empty) sink->append(build_source(std::move(opened->decoder), opened->gain, range, false, total));
  // If the outgoing track is paused, the incoming one waits too and the transition is marked
  // paused from its start, so no overlap time passes before resume().
  const bool paused = current_->sink->is_paused();
  if (paused)
    sink->pause();
  else
    sink->play();
  const auto start = Clock::now();
  auto token = std::make_shared<WorkerToken>();
  start_thread(
      [out = current_->sink, sink, og = current_->gain, gain, gains = gains_, overlap, fade_out, fade_in, token,
       start] { crossfade_ramp_thread(out, sink, og, gain, gains, overlap, fade_out, fade_in, token, start); });
  CrossfadeTransition t;
  t.incoming = PlayoutPlayer{next_path, sink, gain, range.length_ms};
  t.started_at = start;
  if (paused) t.paused_at = start;
  t.overlap_ms = overlap;
  t.fade_out_ms = fade_out;
  t.fade_in_ms = fade_in;
  t.token = token;
  transition_ = std::move(t);
  return true;
}

// The fade needs a current track, a nonzero duration and no crossfade under way; otherwise
// everything stops at once.
void PlayoutDeck::fade_stop(uint64_t duration_ms) {
  if (current_ && duration_ms != 0 && !transition_) {
    // Ends the worker of an earlier fade stop, so two workers never write the fade gain together.
    end_fade_stop();
    FadeStop f;
    f.started_at = Clock::now();
    f.duration_ms = std::min(duration_ms, kMaxFadeMs);
    f.token = std::make_shared<WorkerToken>();
    fade_stop_state_ = f;
    start_thread([gains = gains_, d = f.duration_ms, sink = current_->sink, token = f.token, at = f.started_at] {
      fade_stop_thread(gains, d, sink, token, at);
    });
    return;
  }
  stop();
}

// The worker silences the sink by itself, but the deck's own state is cleared only here, through
// stop().
void PlayoutDeck::advance_fade_stop() {
  if (!fade_stop_state_) return;
  const uint64_t e = ms_between(fade_stop_state_->started_at, Clock::now());
  gains_.set_fade_gain(fade_stop_gain(static_cast<double>(e), fade_stop_state_->duration_ms));
  if (e >= fade_stop_state_->duration_ms) stop();
}

void PlayoutDeck::fill_status(AudioStatus& s) const {
  if (!current_) {
    s.state = "stopped";
  } else {
    const auto& sink = *current_->sink;
    // The order decides: a fade stop outranks the other states, and an outgoing track that runs
    // dry during a crossfade is not reported as ended.
    if (fade_stop_state_)
      s.state = "stopping";
    else if (!transition_ && sink.empty())
      s.state = "ended";
    else if (sink.is_paused())
      s.state = "paused";
    else
      s.state = "playing";
    s.currentPath = current_->path;
    s.positionMs = nanos_to_ms(sink.position());
    s.durationMs = current_->duration_ms;
  }
  s.transitioning = transition_.has_value();
  if (transition_) {
    s.incomingPath = transition_->incoming.path;
    const auto until = transition_->paused_at ? *transition_->paused_at : Clock::now();
    const double e = ms_between_f(transition_->started_at, until);
    // Progress is capped at 1.0 for a crossfade that is over but not yet handed over; 1500 ms of a
    // 3000 ms overlap gives 0.5. The lower bound of 1 prevents division by zero.
    s.transitionProgress =
        static_cast<float>(std::min(1.0, e / static_cast<double>(std::max<uint64_t>(transition_->overlap_ms, 1))));
  }
}

}  // namespace vz
