// The cart and overlay bank: cart pads, the playlist's overlay and service inserts playing over the
// music. It runs under the engine's lock on the command thread; each overlay's watcher thread (12 ms
// steps) shares with it only the overlay's sink, its ducking cell in the music gains and its stop
// request (a small mutex of its own).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/music_gains.h"
#include "audio/track_source.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"
#include "records/playout_records.h"

namespace vz {

struct OverlayStopRequest {
  std::mutex lock;
  std::optional<SteadyTime> requested_at;
  uint64_t fade_ms = 0;
};

struct OverlayPlayer {
  std::string id;
  std::string path;
  std::shared_ptr<playback::Sink> sink;
  std::shared_ptr<OverlayStopRequest> stop_request;
  uint64_t fade_out_ms = 0;
};

// Arguments of play_overlay / toggle_cart.
struct OverlayRequest {
  std::string id;
  std::string path;
  float ducking_db = 0.0f;
  uint64_t fade_in_ms = 0;
  uint64_t fade_out_ms = 0;
  uint64_t duck_attack_ms = 0;
  uint64_t duck_release_ms = 0;
  bool stop_others = false;
  std::optional<uint64_t> cue_in_ms;
  std::optional<uint64_t> cue_out_ms;
};

inline constexpr const char* kPlaylistOverlayId = "playlist-overlay";

class OverlayBank {
 public:
  // `gains`: the engine's music gains (shared cells), which every overlay's ducking joins.
  explicit OverlayBank(MusicGains gains) : gains_(std::move(gains)) {}
  ~OverlayBank();
  OverlayBank(const OverlayBank&) = delete;
  OverlayBank& operator=(const OverlayBank&) = delete;

  // Starts an overlay with its watcher; others with its id (or all, with `stop_others`) fade out.
  Result<void> play(const BusOpener& open_bus, const OverlayRequest& request);
  // Fades out the overlays with this id (at most 500 ms; none: their own fade-out).
  void stop_cart(const std::string& cart_id, std::optional<uint64_t> fade_out_ms);
  // Fades out every overlay (its own fade-out, at most 500 ms).
  void fade_out_all();
  // Stops every overlay at once and forgets it.
  void stop_all();

  // Forgets overlays that have ended and recomputes the music's ducking.
  void tidy();
  bool empty() const { return overlays_.empty(); }
  bool contains(const std::string& id) const;
  // Its part of the status: the overlays playing and stopping, the last one's path.
  void fill_status(AudioStatus& s) const;

  // Read-only view for checks.
  const std::vector<OverlayPlayer>& overlays() const { return overlays_; }

 private:
  void drop_finished();
  void request_stop(OverlayPlayer& overlay, SteadyTime now, std::optional<uint64_t> fade_ms);

  MusicGains gains_;
  std::vector<OverlayPlayer> overlays_;
};

}  // namespace vz
