// The audio engine: the managed state `AudioEngine` with the master bus, the playout players and
// their crossfade and fade stop, overlays (carts and service inserts), music gains, device choice and
// the status snapshot. Every member function runs under the engine's lock (the managed state's mutex),
// on the command thread; the render thread and the engine's worker threads share only atomic cells,
// the tap slots and the music gains' own locks.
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

#include "audio/master_chain.h"
#include "audio/music_gains.h"
#include "audio/pcm_tap.h"
#include "audio/call_mix_state.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"
#include "platform/playback/output.h"
#include "records/playout_records.h"

namespace vz {

using SteadyTime = std::chrono::steady_clock::time_point;

struct PlayoutPlayer {
  std::string path;
  std::shared_ptr<playback::Sink> sink;
  GainCellPtr gain;
  uint64_t duration_ms = 0;  // 0: no known end
};

// Lets the engine end a worker's writes for good: the worker writes only while holding the lock and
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

// The running air recording as the engine sees it (the recorder implements it).
class RecordingSession {
 public:
  virtual ~RecordingSession() = default;
  virtual const std::string& path() const = 0;
  virtual SteadyTime started_at() const = 0;
  // The writer thread has ended by itself.
  virtual bool writer_finished() const = 0;
  // Joins the writer: nullopt when it ended well, else the text for the engine's error.
  virtual std::optional<std::string> join_writer() = 0;
};
// Joins the session's writer: nullopt when it ended well, else the text for the engine's error (a writer
// that ended abnormally has its own text).
std::optional<std::string> collect_recording_writer(RecordingSession& session);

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
// How long audio_seek waits for the render thread while it holds the engine's lock.
inline constexpr std::chrono::milliseconds kSeekWait{500};

class AudioEngine {
 public:
  AudioEngine();
  ~AudioEngine();  // the end of the engine's life
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Master bus.
  std::optional<std::string> open_master_output();
  void release_master_output();
  bool master_bus_open() const { return master_output && player_mixer; }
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
  void set_monitor_volume(float volume);

  // Output device.
  Result<AudioStatus> select_output_device(const std::optional<std::string>& device_name);

  // Housekeeping, then the record.
  AudioStatus status_snapshot();

  // --- state (plain fields, reached only under the engine's lock) ---
  std::unique_ptr<playback::PlaybackOutput> master_output;
  std::shared_ptr<playback::Mixer> player_mixer;
  std::unique_ptr<EnginePreview> crossfade_preview;
  std::vector<OverlayPlayer> overlays;
  std::unique_ptr<RecordingSession> recorder;
  std::optional<std::string> last_recording_path;
  std::optional<PlayoutPlayer> current;
  std::optional<CrossfadeTransition> transition;
  std::optional<std::string> preview_device_name;
  std::optional<std::string> selected_output_name;
  std::optional<std::string> output_device_name;
  std::optional<std::string> last_error;
  std::optional<FadeStop> fade_stop_state;
  std::shared_ptr<MasterLevels> master_levels;
  std::shared_ptr<RecordingPcmTap> recording_tap;
  std::shared_ptr<BroadcastPcmTap> broadcast_tap;     // the LIVE tap slot
  std::unique_ptr<LiveBroadcastLink> live_broadcast;  // attached by the broadcast subsystem
  std::shared_ptr<F32Cell> monitor_volume;
  // The host channel's ring, fed by the on-air microphone and read by the call mix; while it is active
  // the microphone counts as a user of the master bus.
  std::shared_ptr<VoiceRing> voice_ring;
  std::shared_ptr<MasterMeterPair> call_mixer_master_meter;
  // Whether a caller slot has an active capture or a return output (filled in by the call mixer).
  std::function<bool()> caller_slots_busy;
  MusicGains music_gains;
  // The call mixer: its callers, actions and the block its render side shares with the master chain.
  CallMixerState call_mixer;
  float preview_volume = 0.7f;
  float master_volume = 1.0f;

 private:
  void advance_transition();
  void advance_fade_stop();
  void end_fade_stop();
  void stop_players();
  void drop_finished_overlays();
  void request_overlay_stop(OverlayPlayer& overlay, SteadyTime now, std::optional<uint64_t> fade_ms);
  AudioStatus build_status();
};

// Device lists for the sound settings (no engine lock).
Result<std::vector<AudioDevice>> list_output_devices();
Result<std::vector<AudioDevice>> list_input_devices();

}  // namespace vz
