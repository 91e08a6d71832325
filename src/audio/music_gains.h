// Music gains: the shared gain cells that set every playout player's volume. Several sources pull the
// music down (microphone ducking, the call mixer's music action, each overlay); the effective music
// gain is the lowest of them, times the fade gain and each player's own gain, pushed to the sinks.
// The microphone ducking and the music action move along smoothstep ramps on worker threads
// (8 ms steps). Lock order, never reversed: a ramp's mutex → update_lock → overlay_duckings → players.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/master_chain.h"
#include "platform/playback/mixer.h"

namespace vz {

using GainCellPtr = std::shared_ptr<F32Cell>;

struct GainRamp {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t duration_ms = 0;
  float from = 1.0f;
  float to = 1.0f;
  bool running = false;
};

struct GuardedRamp {
  std::mutex lock;
  GainRamp ramp;
};

struct OverlayDuckings {
  std::mutex lock;
  std::vector<std::weak_ptr<F32Cell>> cells;
};

struct PlayerGains {
  std::mutex lock;
  std::vector<std::pair<std::weak_ptr<playback::Sink>, GainCellPtr>> entries;
};

// Every member is shared: a copy of the block hands a worker the same cells and lists.
struct MusicGains {
  GainCellPtr volume = std::make_shared<F32Cell>(1.0f);
  GainCellPtr music_ducking_gain = std::make_shared<F32Cell>(1.0f);
  GainCellPtr fade_gain = std::make_shared<F32Cell>(1.0f);
  GainCellPtr microphone_ducking_gain = std::make_shared<F32Cell>(1.0f);
  std::shared_ptr<GuardedRamp> microphone_ducking_ramp = std::make_shared<GuardedRamp>();
  GainCellPtr music_action_gain = std::make_shared<F32Cell>(1.0f);
  std::shared_ptr<GuardedRamp> music_action_ramp = std::make_shared<GuardedRamp>();
  std::shared_ptr<std::mutex> update_lock = std::make_shared<std::mutex>();
  std::shared_ptr<OverlayDuckings> overlay_duckings = std::make_shared<OverlayDuckings>();
  std::shared_ptr<PlayerGains> players = std::make_shared<PlayerGains>();
};

inline constexpr uint64_t kMaxMusicActionRampMs = 10000;

// Ramps toward `target` (clamped to 0..1) over `duration_ms` (0: at once); a running worker picks
// the new curve up from the current value.
void start_music_action_ramp(const MusicGains& gains, float target, uint64_t duration_ms);
void start_microphone_ducking_ramp(const MusicGains& gains, float target, uint64_t duration_ms);
// Sets both ramped gains to 1.0 at once (end of the engine's life).
void reset_ramped_gains(const MusicGains& gains);

// Recomputes the effective music gain and applies the player gains.
void update_music_ducking_gain(const MusicGains& gains);
// Sets every registered player's sink volume: ducking × fade × the player's own gain.
void apply_player_gains(const MusicGains& gains);
// Registers a player's sink with its own gain cell (initial clamped to 0..1) and applies the gains.
GainCellPtr register_player_gain(const MusicGains& gains, const std::shared_ptr<playback::Sink>& sink, float initial);
// Registers an overlay's ducking cell (held weakly).
void register_overlay_ducking(const MusicGains& gains, const GainCellPtr& cell);

}  // namespace vz
