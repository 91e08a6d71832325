// Music gains: the gain cells that set every playout player's volume. Several sources pull the music
// down (microphone ducking, the call mixer's music action, each overlay); the effective music gain is
// the lowest of them, times the fade gain and each player's own gain, pushed to the sinks. The
// microphone ducking and the music action move along smoothstep ramps on worker threads (8 ms steps).
// Lock order, never reversed: a ramp's mutex → the update lock → the overlay duckings → the players.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/master_chain.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"

namespace vz {

using GainCellPtr = std::shared_ptr<F32Cell>;

// Where a ramp stands: from, to, since when and for how long, and whether its worker runs.
struct GainRamp {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t duration_ms = 0;
  float from = 1.0f;
  float to = 1.0f;
  bool running = false;
};

inline constexpr uint64_t kMaxMusicActionRampMs = 10000;

// The engine's music gains. A copy shares the same cells and lists: the deck, the bank and their workers
// each hold one. Every method may run on any thread.
class MusicGains {
 public:
  MusicGains();

  // Microphone ducking: down to the level of `ducking_db` (not finite: −12 dB) in 300 ms, or back in 700 ms.
  void set_microphone_ducking(bool active, float ducking_db);
  // Down to `music_percent` of the music over `attack_ms`, or back over `release_ms`; refuses a percentage
  // outside 0..100 or a time above 10 s.
  Result<void> configure_microphone_ducking(bool active, float music_percent, uint64_t attack_ms, uint64_t release_ms);

  // Ramps toward `target` (clamped to 0..1) over `duration_ms` (0: at once; the music action at most
  // 10 s); a running worker picks the new curve up from the current value.
  void start_music_action_ramp(float target, uint64_t duration_ms);
  void start_microphone_ducking_ramp(float target, uint64_t duration_ms);
  // Sets both ramped gains to 1.0 at once (end of the engine's life).
  void reset_ramped_gains();

  // Recomputes the effective music gain and applies the player gains.
  void update_music_ducking_gain();
  // Sets every registered player's sink volume: ducking × fade × the player's own gain.
  void apply_player_gains();
  // Sets the fade stop's gain and applies the player gains.
  void set_fade_gain(float gain);
  // Registers a player's sink with its own gain cell (initial clamped to 0..1) and applies the gains.
  GainCellPtr register_player_gain(const std::shared_ptr<playback::Sink>& sink, float initial);
  // Registers an overlay's ducking cell (held weakly).
  void register_overlay_ducking(const GainCellPtr& cell);

  // The effective music gain (the lowest pull), the fade gain and the music action's gain.
  float music_ducking_gain() const;
  float fade_gain() const;
  float music_action_gain() const;
  // Where the music action's ramp stands, for checks.
  GainRamp music_action_ramp() const;

 private:
  struct Cells;
  std::shared_ptr<Cells> cells_;
};

}  // namespace vz
