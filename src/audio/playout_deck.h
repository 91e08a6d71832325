// The playout deck: the current player, the crossfade into the next one and the fade stop. It runs
// under the engine's lock on the command thread; its ramp threads (12 ms steps) share with it only the
// music gains, the players' sinks and a worker token that ends their writes for good.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/music_gains.h"
#include "audio/track_source.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"
#include "records/playout_records.h"

namespace vz {

struct PlayoutPlayer {
  std::string path;
  std::shared_ptr<playback::Sink> sink;
  GainCellPtr gain;
  uint64_t duration_ms = 0;  // 0: no known end
};

// Lets the deck end a worker's writes for good: the worker writes only while holding the lock and
// seeing `ended` false.
struct WorkerToken {
  std::mutex lock;
  bool ended = false;
  void end() {
    std::lock_guard g(lock);
    ended = true;
  }
};

struct CrossfadeTransition {
  PlayoutPlayer incoming;
  SteadyTime started_at;
  std::optional<SteadyTime> paused_at;
  uint64_t overlap_ms = 1;
  uint64_t fade_out_ms = 0;
  uint64_t fade_in_ms = 0;
  std::shared_ptr<WorkerToken> token;
};

struct FadeStop {
  SteadyTime started_at;
  uint64_t duration_ms = 1;
  std::shared_ptr<WorkerToken> token;
};

// How long a seek waits for the render thread while it holds the engine's lock.
inline constexpr std::chrono::milliseconds kSeekWait{500};

class PlayoutDeck {
 public:
  // `gains`: the engine's music gains (shared cells), which every player of the deck registers with.
  explicit PlayoutDeck(MusicGains gains) : gains_(std::move(gains)) {}
  ~PlayoutDeck();
  PlayoutDeck(const PlayoutDeck&) = delete;
  PlayoutDeck& operator=(const PlayoutDeck&) = delete;

  // Replaces what plays by `path` from its cue range (repeating when `loop`); the file is opened before
  // anything stops, the bus after the old players have gone.
  Result<void> play(const BusOpener& open_bus, const std::string& path, bool loop, std::optional<uint64_t> cue_in,
                    std::optional<uint64_t> cue_out);
  // Fades the current player into `next_path` (overlap 0: a plain cut); answers false when a crossfade
  // already runs, which is left alone.
  Result<bool> crossfade(const BusOpener& open_bus, const std::string& next_path, uint64_t overlap_ms,
                         uint64_t fade_out_ms, uint64_t fade_in_ms, std::optional<uint64_t> cue_in,
                         std::optional<uint64_t> cue_out);
  void pause();
  void resume();
  Result<void> seek(uint64_t position_ms);
  // A fade stop of the current player over `duration_ms`; 0 or a running crossfade stops at once.
  void fade_stop(uint64_t duration_ms);
  // Stops the players and ends a fade stop.
  void stop();

  // Brings the crossfade and the fade stop up to now (each completes when its time has run out).
  void advance_transition();
  void advance_fade_stop();

  bool has_current() const { return current_.has_value(); }
  // Its part of the status: state, current and incoming track, position, transition progress.
  void fill_status(AudioStatus& s) const;

  // Read-only views for checks.
  const std::optional<PlayoutPlayer>& current() const { return current_; }
  const std::optional<CrossfadeTransition>& transition() const { return transition_; }

  // The end of the deck's life, in two steps: the workers' writes end, then the players stop.
  void end_workers();
  void stop_players();

 private:
  void end_fade_stop();

  MusicGains gains_;
  std::optional<PlayoutPlayer> current_;
  std::optional<CrossfadeTransition> transition_;
  std::optional<FadeStop> fade_stop_state_;
};

}  // namespace vz
