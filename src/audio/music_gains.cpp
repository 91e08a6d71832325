#include "audio/music_gains.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "audio/fade_math.h"

namespace vz {

namespace {

using Clock = std::chrono::steady_clock;

float clamp01(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

float ramp_value(const GainRamp& r, Clock::time_point now) {
  if (r.duration_ms == 0) return r.to;
  auto elapsed = now > r.start ? now - r.start : Clock::duration::zero();
  float ms = std::chrono::duration<float, std::milli>(elapsed).count();
  return smoothstep_ramp(r.from, r.to, ms, r.duration_ms);
}

void ramp_worker(MusicGains gains, std::shared_ptr<GuardedRamp> ramp, GainCellPtr cell) {
  while (true) {
    {
      std::lock_guard guard(ramp->lock);
      GainRamp& r = ramp->ramp;
      const auto now = Clock::now();
      cell->store(clamp01(ramp_value(r, now)));
      update_music_ducking_gain(gains);
      auto elapsed = now > r.start ? now - r.start : Clock::duration::zero();
      const auto elapsed_ms =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      if (elapsed_ms >= r.duration_ms) {
        r.running = false;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
}

void start_ramp(const MusicGains& gains, const std::shared_ptr<GuardedRamp>& ramp, const GainCellPtr& cell,
                float target, uint64_t duration_ms) {
  std::lock_guard guard(ramp->lock);
  GainRamp& r = ramp->ramp;
  const auto now = Clock::now();
  const float current = ramp_value(r, now);
  r.from = current;
  r.to = clamp01(target);
  r.start = now;
  r.duration_ms = duration_ms;
  if (duration_ms == 0) {
    cell->store(r.to);
    update_music_ducking_gain(gains);
    return;
  }
  if (!r.running) {
    r.running = true;
    try {
      std::thread(ramp_worker, gains, ramp, cell).detach();
    } catch (const std::system_error&) {
      // No worker: take the target at once rather than leave the music where it was.
      r.running = false;
      r.duration_ms = 0;
      cell->store(r.to);
      update_music_ducking_gain(gains);
    }
  }
}

}  // namespace

void start_music_action_ramp(const MusicGains& gains, float target, uint64_t duration_ms) {
  start_ramp(gains, gains.music_action_ramp, gains.music_action_gain, target,
             std::min(duration_ms, kMaxMusicActionRampMs));
}

void start_microphone_ducking_ramp(const MusicGains& gains, float target, uint64_t duration_ms) {
  start_ramp(gains, gains.microphone_ducking_ramp, gains.microphone_ducking_gain, target, duration_ms);
}

void reset_ramped_gains(const MusicGains& gains) {
  start_music_action_ramp(gains, 1.0f, 0);
  start_microphone_ducking_ramp(gains, 1.0f, 0);
}

void update_music_ducking_gain(const MusicGains& gains) {
  std::lock_guard guard(*gains.update_lock);
  float g = std::min(gains.microphone_ducking_gain->load(), gains.music_action_gain->load());
  {
    std::lock_guard od(gains.overlay_duckings->lock);
    auto& cells = gains.overlay_duckings->cells;
    cells.erase(std::remove_if(cells.begin(), cells.end(),
                               [&](const std::weak_ptr<F32Cell>& w) {
                                 auto c = w.lock();
                                 if (!c) return true;
                                 const float v = c->load();
                                 if (!std::isnan(v)) g = std::min(g, v);
                                 return false;
                               }),
                cells.end());
  }
  gains.music_ducking_gain->store(clamp01(g));
  apply_player_gains(gains);
}

void apply_player_gains(const MusicGains& gains) {
  const float duck = gains.music_ducking_gain->load();
  const float fade = gains.fade_gain->load();
  std::lock_guard guard(gains.players->lock);
  auto& entries = gains.players->entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const auto& e) {
                                 auto sink = e.first.lock();
                                 if (!sink) return true;
                                 sink->set_volume(duck * fade * e.second->load());
                                 return false;
                               }),
                entries.end());
}

GainCellPtr register_player_gain(const MusicGains& gains, const std::shared_ptr<playback::Sink>& sink, float initial) {
  auto cell = std::make_shared<F32Cell>(clamp01(initial));
  {
    std::lock_guard guard(gains.players->lock);
    gains.players->entries.emplace_back(sink, cell);
  }
  apply_player_gains(gains);
  return cell;
}

void register_overlay_ducking(const MusicGains& gains, const GainCellPtr& cell) {
  std::lock_guard guard(gains.overlay_duckings->lock);
  gains.overlay_duckings->cells.push_back(cell);
}

}  // namespace vz
