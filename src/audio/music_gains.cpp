/*
 * Works out how loud the music plays and writes the result to each player's sink. Microphone
 * ducking and music actions move along timed ramps, each stepped by a detached thread about every
 * 8 ms. After each step the lowest of the duckings is taken, then multiplied by the fade and by
 * the player's own gain. Copies of the object share one block of cells, and a worker holds such a
 * copy, so the cells live as long as a ramp runs.
 */
#include "audio/music_gains.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/fade_math.h"

namespace vz {

// Callers that retarget the ramp and the worker that steps it share this lock. The running flag
// changes only under it, so a ramp has at most one worker.
struct GuardedRamp {
  std::mutex lock;
  GainRamp ramp;
};

// Locks nest in one order: a ramp's lock, then update_lock, then overlay_duckings_lock or
// players_lock, those two never together. Overlay cells and sinks are held weakly, so an entry
// lapses when its owner lets go.
struct MusicGains::Cells {
  F32Cell music_ducking_gain{1.0f};
  F32Cell fade_gain{1.0f};
  F32Cell microphone_ducking_gain{1.0f};
  GuardedRamp microphone_ducking_ramp;
  F32Cell music_action_gain{1.0f};
  GuardedRamp music_action_ramp;
  std::mutex update_lock;
  std::mutex overlay_duckings_lock;
  std::vector<std::weak_ptr<F32Cell>> overlay_duckings;
  std::mutex players_lock;
  std::vector<std::pair<std::weak_ptr<playback::Sink>, GainCellPtr>> players;
};

namespace {

using Clock = std::chrono::steady_clock;

// NaN is tested first because std::clamp would return it unchanged.
float clamp01(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

// A zero duration means the ramp is already at its target, and a time before the start counts as
// no time elapsed.
float ramp_value(const GainRamp& r, Clock::time_point now) {
  if (r.duration_ms == 0) return r.to;
  auto elapsed = now > r.start ? now - r.start : Clock::duration::zero();
  float ms = std::chrono::duration<float, std::milli>(elapsed).count();
  return smoothstep_ramp(r.from, r.to, ms, r.duration_ms);
}

// The ramp's worker: steps its cell along the curve until the curve's time has run out. `gains` keeps
// the cells alive; `ramp` and `cell` are among them.
void ramp_worker(MusicGains gains, GuardedRamp* ramp, F32Cell* cell) {
  while (true) {
    {
      // Held until the new gain has reached the sinks, so a retarget cannot slip in between
      // computing a value and storing it.
      std::lock_guard guard(ramp->lock);
      GainRamp& r = ramp->ramp;
      const auto now = Clock::now();
      cell->store(clamp01(ramp_value(r, now)));
      gains.update_music_ducking_gain();
      auto elapsed = now > r.start ? now - r.start : Clock::duration::zero();
      const auto elapsed_ms =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      // A retarget moves the start time, so the same worker carries on along the new curve.
      // Clearing the flag under the lock means start_ramp finds either a worker that will look
      // again or none.
      if (elapsed_ms >= r.duration_ms) {
        r.running = false;
        return;
      }
    }
    // Sleeps with the lock released, so that start_ramp can get in between steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
}

void start_ramp(MusicGains gains, GuardedRamp& ramp, F32Cell& cell, float target, uint64_t duration_ms) {
  std::lock_guard guard(ramp.lock);
  GainRamp& r = ramp.ramp;
  const auto now = Clock::now();
  // The new curve starts where the old one stands now: a ramp interrupted at 0.7 goes on from 0.7
  // without a jump.
  const float current = ramp_value(r, now);
  r.from = current;
  r.to = clamp01(target);
  r.start = now;
  r.duration_ms = duration_ms;
  // A worker still running needs no stopping: at its next step the elapsed time is at least 0, so
  // it stores this same target and ends.
  if (duration_ms == 0) {
    cell.store(r.to);
    gains.update_music_ducking_gain();
    return;
  }
  if (!r.running) {
    r.running = true;
    try {
      std::thread(ramp_worker, gains, &ramp, &cell).detach();
    } catch (const std::system_error&) {
      // No worker: take the target at once rather than leave the music where it was.
      r.running = false;
      // With no duration, ramp_value gives the target, so the next ramp starts from the value the
      // cell really holds.
      r.duration_ms = 0;
      cell.store(r.to);
      gains.update_music_ducking_gain();
    }
  }
}

}  // namespace

MusicGains::MusicGains() : cells_(std::make_shared<Cells>()) {}

void MusicGains::set_microphone_ducking(bool active, float ducking_db) {
  if (active)
    start_microphone_ducking_ramp(ducking_gain_from_db(ducking_db, -12.0f), 300);
  else
    start_microphone_ducking_ramp(1.0f, 700);
}

Result<void> MusicGains::configure_microphone_ducking(bool active, float music_percent, uint64_t attack_ms,
                                                      uint64_t release_ms) {
  // NaN would pass both range comparisons, hence the isfinite test. Bad input returns before a
  // ramp is touched; a valid 25 becomes the target 0.25.
  if (!std::isfinite(music_percent) || music_percent < 0.0f || music_percent > 100.0f)
    return fail("Оставшаяся громкость музыки должна быть от 0 до 100%");
  if (attack_ms > 10000 || release_ms > 10000) return fail("Плавность микрофона должна быть от 0 до 10 секунд");
  if (active)
    start_microphone_ducking_ramp(music_percent / 100.0f, attack_ms);
  else
    start_microphone_ducking_ramp(1.0f, release_ms);
  return {};
}

void MusicGains::start_music_action_ramp(float target, uint64_t duration_ms) {
  start_ramp(*this, cells_->music_action_ramp, cells_->music_action_gain, target,
             std::min(duration_ms, kMaxMusicActionRampMs));
}

void MusicGains::start_microphone_ducking_ramp(float target, uint64_t duration_ms) {
  start_ramp(*this, cells_->microphone_ducking_ramp, cells_->microphone_ducking_gain, target, duration_ms);
}

// Zero durations put both gains at 1 before this returns; the fade and the overlay duckings are
// left alone.
void MusicGains::reset_ramped_gains() {
  start_music_action_ramp(1.0f, 0);
  start_microphone_ducking_ramp(1.0f, 0);
}

void MusicGains::update_music_ducking_gain() {
  std::lock_guard guard(cells_->update_lock);
  // Duckings do not multiply, the lowest wins: microphone 0.5, action 0.3 and an overlay at 0.4
  // give 0.3.
  float g = std::min(cells_->microphone_ducking_gain.load(), cells_->music_action_gain.load());
  {
    std::lock_guard od(cells_->overlay_duckings_lock);
    auto& cells = cells_->overlay_duckings;
    cells.erase(std::remove_if(cells.begin(), cells.end(),
                               [&](const std::weak_ptr<F32Cell>& w) {
                                 // One pass both drops expired overlay cells and lowers the
                                 // minimum; a NaN cell is kept but does not count.
                                 auto c = w.lock();
                                 if (!c) return true;
                                 const float v = c->load();
                                 if (!std::isnan(v)) g = std::min(g, v);
                                 return false;
                               }),
                cells.end());
  }
  cells_->music_ducking_gain.store(clamp01(g));
  // Still under update_lock, so two updates at once reach the sinks one after the other.
  apply_player_gains();
}

void MusicGains::apply_player_gains() {
  const float duck = cells_->music_ducking_gain.load();
  const float fade = cells_->fade_gain.load();
  std::lock_guard guard(cells_->players_lock);
  auto& entries = cells_->players;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const auto& e) {
                                 auto sink = e.first.lock();
                                 if (!sink) return true;
                                 // For example, ducking 0.5, fade 0.8 and a player gain of 0.5
                                 // give the sink 0.2.
                                 sink->set_volume(duck * fade * e.second->load());
                                 return false;
                               }),
                entries.end());
}

// The fade is a separate factor outside the minimum, so the ducking need not be worked out again.
void MusicGains::set_fade_gain(float gain) {
  cells_->fade_gain.store(gain);
  apply_player_gains();
}

// The list keeps the returned cell alive while the sink lives. A later store to that cell is heard
// only at the next apply_player_gains. The lock's scope must end before that call, which takes the
// same mutex.
GainCellPtr MusicGains::register_player_gain(const std::shared_ptr<playback::Sink>& sink, float initial) {
  auto cell = std::make_shared<F32Cell>(clamp01(initial));
  {
    std::lock_guard guard(cells_->players_lock);
    cells_->players.emplace_back(sink, cell);
  }
  apply_player_gains();
  return cell;
}

// Only adds the cell; it counts from the next update_music_ducking_gain on.
void MusicGains::register_overlay_ducking(const GainCellPtr& cell) {
  std::lock_guard guard(cells_->overlay_duckings_lock);
  cells_->overlay_duckings.push_back(cell);
}

float MusicGains::music_ducking_gain() const { return cells_->music_ducking_gain.load(); }
float MusicGains::fade_gain() const { return cells_->fade_gain.load(); }
float MusicGains::music_action_gain() const { return cells_->music_action_gain.load(); }

// Copied under the lock, so the fields all belong to the same ramp.
GainRamp MusicGains::music_action_ramp() const {
  std::lock_guard guard(cells_->music_action_ramp.lock);
  return cells_->music_action_ramp.ramp;
}

}  // namespace vz
