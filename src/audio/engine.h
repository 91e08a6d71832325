// The audio engine: the managed state `AudioEngine`, the owner of the master bus and its output device,
// the playout deck (players, crossfade, fade stop), the overlay bank (carts and service inserts), the
// music gains and ducking, and of the status snapshot. Every member function runs under the engine's
// lock (the managed state's mutex), on the command thread; the render thread and the engine's worker
// threads share only atomic cells, the tap slots and the music gains' own locks. Its state is private;
// other folders drive its parts through methods: the recorder tap, the LIVE tap, the call mixer's
// state, the music gains, the crossfade preview.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/device_lists.h"
#include "audio/master_bus.h"
#include "audio/music_gains.h"
#include "audio/overlay_bank.h"
#include "audio/pcm_tap.h"
#include "audio/playout_deck.h"
#include "audio/call_mix_state.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"
#include "records/playout_records.h"

namespace vz {

// The running air recording as the engine sees it (the recorder implements it).
class RecordingSession {
 public:
  virtual ~RecordingSession() = default;
  virtual const std::string& path() const = 0;
  virtual SteadyTime started_at() const = 0;
  // The writer thread has ended by itself.
  virtual bool writer_finished() const = 0;
  // Joins the writer: ok when it ended well, else the text for the engine's error.
  virtual Result<void> join_writer() = 0;
};
// Joins the session's writer: ok when it ended well, else the text for the engine's error (a writer
// that ended abnormally has its own text).
Result<void> collect_recording_writer(RecordingSession& session);

// The engine's own crossfade preview on the preview output (the preview code implements it).
class EnginePreview {
 public:
  virtual ~EnginePreview() = default;
  virtual void stop() = 0;
  virtual bool has_sound() const = 0;
};

// The LIVE broadcast as the engine keeps it: the broadcast subsystem attaches its controller on first
// use; the engine ends it (its destructor stops a running session) before the bus goes.
class LiveBroadcastLink {
 public:
  virtual ~LiveBroadcastLink() = default;
};

// The recorder tap: the running air recording (made by the recorder) and the tap its writer drains.
class RecorderTap {
 public:
  RecorderTap() : tap_(std::make_shared<RecordingPcmTap>()) {}
  // The tap slot the master chain feeds and a new recording's writer drains.
  const std::shared_ptr<RecordingPcmTap>& tap() const { return tap_; }
  bool running() const { return session_ != nullptr; }
  // The running recording, or null.
  const RecordingSession* session() const { return session_.get(); }
  // The path of the running recording, else of the last one started.
  std::optional<std::string> path() const {
    return session_ ? std::optional<std::string>(session_->path()) : last_path_;
  }
  // Takes a started recording; its path is the one the status names from now on.
  void attach(std::unique_ptr<RecordingSession> session) {
    last_path_ = session->path();
    session_ = std::move(session);
  }
  // Ends the tap (what it holds is flushed first) and hands the session back, for its writer to be joined.
  std::unique_ptr<RecordingSession> detach() {
    tap_->flush_and_detach();
    return std::move(session_);
  }
  // A writer that has ended by itself: the session goes; the writer's failure, if any.
  Result<void> collect_if_finished();

 private:
  std::shared_ptr<RecordingPcmTap> tap_;
  std::unique_ptr<RecordingSession> session_;
  std::optional<std::string> last_path_;
};

// The LIVE tap: its slot on the master chain and the broadcast link that drains it.
class LiveTap {
 public:
  using LinkFactory = std::function<std::unique_ptr<LiveBroadcastLink>(std::shared_ptr<BroadcastPcmTap>)>;
  LiveTap() : tap_(std::make_shared<BroadcastPcmTap>()) {}
  const std::shared_ptr<BroadcastPcmTap>& tap() const { return tap_; }
  bool active() const { return tap_->active(); }
  // The attached link; `make` attaches it first when there is none.
  LiveBroadcastLink& link(const LinkFactory& make) {
    if (!link_) link_ = make(tap_);
    return *link_;
  }
  // Ends the link (a running session stops) and then the tap.
  void end() {
    link_.reset();
    tap_->detach();
  }

 private:
  std::shared_ptr<BroadcastPcmTap> tap_;
  std::unique_ptr<LiveBroadcastLink> link_;
};

struct CrossfadeRequest;

class AudioEngine {
 public:
  AudioEngine();
  ~AudioEngine();  // the end of the engine's life
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Master bus.
  Result<void> open_master_output();
  // Closes the bus unless something still uses it (playout, overlays or the users beside playout).
  void release_master_output();
  bool master_bus_open() const { return bus_.is_open(); }
  // Whether anything but playout uses the bus (recording, LIVE, microphone, callers).
  bool bus_used_beyond_playout() const;

  // Playout.
  Result<AudioStatus> play(const std::string& path, bool loop, std::optional<uint64_t> cue_in,
                           std::optional<uint64_t> cue_out);
  AudioStatus pause();
  AudioStatus resume();
  AudioStatus stop();
  Result<AudioStatus> seek(uint64_t position_ms);
  AudioStatus set_volume(float volume);
  Result<AudioStatus> crossfade(const std::string& next_path, uint64_t overlap_ms, uint64_t fade_out_ms,
                                uint64_t fade_in_ms, std::optional<uint64_t> cue_in, std::optional<uint64_t> cue_out);
  AudioStatus fade_stop(uint64_t duration_ms);
  Result<AudioStatus> test_tone();

  // Overlays, carts and service inserts.
  Result<AudioStatus> play_overlay(const OverlayRequest& request);
  Result<AudioStatus> play_playlist_overlay(const std::string& path, float ducking_db);
  Result<AudioStatus> toggle_cart(const OverlayRequest& request);
  AudioStatus stop_cart(const std::string& cart_id, std::optional<uint64_t> fade_out_ms);
  AudioStatus stop_overlays();

  // Ducking.
  AudioStatus set_microphone_ducking(bool active, float ducking_db);
  Result<AudioStatus> configure_microphone_ducking(bool active, float music_percent, uint64_t attack_ms,
                                                   uint64_t release_ms);
  void set_monitor_volume(float volume) { bus_.set_monitor_volume(volume); }

  // Output device.
  Result<AudioStatus> select_output_device(const std::optional<std::string>& device_name);

  // Housekeeping, then the record.
  AudioStatus status_snapshot();

  // The engine's own crossfade preview on the preview output: on the named device at the given volume
  // (both kept for the next preview); answers the preview's length in ms.
  Result<uint64_t> preview_crossfade(const std::optional<std::string>& device_name, std::optional<float> volume,
                                     const CrossfadeRequest& request);
  void stop_preview();

  // Parts that other folders drive through their own methods.
  RecorderTap& recorder_tap() { return recorder_; }
  LiveTap& live_tap() { return live_; }
  // The call mixer: its callers, actions and the block its render side shares with the master chain.
  CallMixerState& call_mixer() { return call_mixer_; }
  // The host channel's ring, fed by the on-air microphone and read by the call mix; while it is active
  // the microphone counts as a user of the master bus.
  const std::shared_ptr<VoiceRing>& voice_ring() const { return voice_ring_; }
  // The music's gains (fade, ducking, the call mixer's music action).
  MusicGains& music_gains() { return music_gains_; }
  // Whether a caller slot has an active capture or a return output (filled in by the call mixer).
  void set_caller_slots_busy(std::function<bool()> busy) { caller_slots_busy_ = std::move(busy); }

  // Output device: the one chosen (none: the system's default) and the one the open bus plays on.
  const std::optional<std::string>& selected_output_name() const { return bus_.selected_device(); }
  const std::optional<std::string>& output_device_name() const { return bus_.open_device(); }
  float monitor_volume() const { return bus_.monitor_volume(); }

  // The engine's error in the status: set by a part that failed, cleared by a command that succeeded.
  void report_error(std::string text) { last_error_ = std::move(text); }
  void clear_error() { last_error_.reset(); }

  // Read-only views for checks of the playout deck and the overlay bank.
  const std::optional<PlayoutPlayer>& current_player() const { return deck_.current(); }
  const std::optional<CrossfadeTransition>& transition() const { return deck_.transition(); }
  const std::vector<OverlayPlayer>& overlays() const { return overlays_.overlays(); }

 private:
  // Music gains and ducking; declared before the deck and the bank, which share its cells.
  MusicGains music_gains_;
  PlayoutDeck deck_;
  OverlayBank overlays_;
  // Crossfade preview.
  std::unique_ptr<EnginePreview> crossfade_preview_;
  std::optional<std::string> preview_device_name_;
  float preview_volume_ = 0.7f;
  // Taps and the users of the bus beside playout; declared before the bus, which feeds them.
  RecorderTap recorder_;
  LiveTap live_;
  std::shared_ptr<VoiceRing> voice_ring_;
  std::function<bool()> caller_slots_busy_;
  CallMixerState call_mixer_;
  // Master bus and output device.
  MasterBus bus_;
  std::optional<std::string> last_error_;

  // The master bus opened on demand, for the deck and the bank.
  BusOpener bus_opener();
  AudioStatus build_status();
};

}  // namespace vz
