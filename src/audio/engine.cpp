/*
 * Carries out the engine's commands by passing them to the playout deck, the overlay bank, the
 * music gains and the master bus, then answers with a status record. Commands that start sound get
 * their mixer through bus_opener(), which opens the bus on demand; stop() closes it again unless a
 * user beside playout still needs it. Housekeeping happens inside status_snapshot(), before
 * build_status() fills the record, so asking for the status also changes the engine. A command
 * that fails returns before the snapshot and leaves last_error_ as it was.
 */
#include "audio/engine.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "audio/crossfade_preview.h"
#include "audio/device_lists.h"
#include "audio/fade_math.h"
#include "audio/file_gains.h"
#include "audio/preview_output.h"
#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"

namespace vz {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

// The deck and the bank hold the same gains object, so ducking and fades meet in one place.
// Members are built in the order of their declaration, which is why the taps, the ring and the
// call mixer must stay declared before the bus that takes them here.
AudioEngine::AudioEngine()
    : deck_(music_gains_),
      overlays_(music_gains_),
      voice_ring_(std::make_shared<VoiceRing>()),
      bus_(MasterBus::Feeds{recorder_.tap(), live_.tap(), voice_ring_, call_mixer_.shared}) {}

// The order matters: the users of the bus end first, then the preview, the overlays and the
// players, and the bus closes last.
AudioEngine::~AudioEngine() {
  stop_all_callers(call_mixer_);
  live_.end();  // ends a running LIVE session before the bus goes
  music_gains_.reset_ramped_gains();
  voice_ring_->set_active(false);
  // detach() flushes the tap before the writer is joined, so the writer still gets the last
  // samples.
  if (auto session = recorder_.detach()) {
    // An exception leaving a destructor would end the process. The writer's result is dropped
    // because no status will follow to show it.
    try {
      (void)session->join_writer();
    } catch (...) {}
  }
  deck_.end_workers();
  if (crossfade_preview_) crossfade_preview_->stop();
  crossfade_preview_.reset();
  overlays_.stop_all();
  deck_.stop_players();
  bus_.close();
}

// Does nothing while the writer still runs. Otherwise the result is kept before the session is
// destroyed, and the session goes even when the join failed, so a failure is reported once. The
// path stays readable through last_path_.
Result<void> RecorderTap::collect_if_finished() {
  if (!session_ || !session_->writer_finished()) return {};
  tap_->detach();
  Result<void> joined = collect_recording_writer(*session_);
  session_.reset();
  return joined;
}

// Turns an exception from the join into an ordinary failure, so that status_snapshot() can put it
// in the engine's error instead of throwing.
Result<void> collect_recording_writer(RecordingSession& session) {
  try {
    return session.join_writer();
  } catch (...) {
    return fail("Фоновая запись мастер-шины аварийно завершилась");
  }
}

bool AudioEngine::bus_used_beyond_playout() const {
  if (recorder_.running()) return true;
  if (live_.active()) return true;
  if (voice_ring_->active()) return true;
  // The callback is empty until the call mixer sets it, and calling an empty std::function throws,
  // hence the test first.
  if (caller_slots_busy_ && caller_slots_busy_()) return true;
  if (call_mixer_busy(call_mixer_)) return true;
  return false;
}

Result<void> AudioEngine::open_master_output() { return bus_.open(); }

// Closes the bus only when both checks find no user. Callers must therefore stop the deck and the
// overlays before calling this, as stop() does.
void AudioEngine::release_master_output() {
  if (bus_used_beyond_playout()) return;
  if (deck_.has_current() || !overlays_.empty()) return;
  bus_.close();
}

// The opener captures this, so it must not outlive the engine. Opening is asked for on each call,
// and a failure is passed on to whoever wanted the mixer.
BusOpener AudioEngine::bus_opener() {
  return [this]() -> Result<std::shared_ptr<playback::Mixer>> {
    if (auto opened = bus_.open(); !opened) return opened.failure();
    if (!bus_.mixer()) return fail("Мастер-шина не открыта");
    return bus_.mixer();
  };
}

Result<AudioStatus> AudioEngine::play(const std::string& path, bool loop, std::optional<uint64_t> cue_in,
                                      std::optional<uint64_t> cue_out) {
  if (auto played = deck_.play(bus_opener(), path, loop, cue_in, cue_out); !played) return played.failure();
  // Cleared before the snapshot, not after it: a recording failure found by that snapshot must
  // still reach the status.
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

AudioStatus AudioEngine::pause() {
  deck_.pause();
  return status_snapshot();
}

AudioStatus AudioEngine::resume() {
  deck_.resume();
  return status_snapshot();
}

// Ends the preview, the track and the overlays, but not a recording, LIVE or calls; while one of
// those runs the bus stays open.
AudioStatus AudioEngine::stop() {
  if (crossfade_preview_) crossfade_preview_->stop();
  crossfade_preview_.reset();
  deck_.stop();
  overlays_.stop_all();
  music_gains_.update_music_ducking_gain();
  release_master_output();
  return status_snapshot();
}

Result<AudioStatus> AudioEngine::seek(uint64_t position_ms) {
  if (auto sought = deck_.seek(position_ms); !sought) return sought.failure();
  return Result<AudioStatus>(status_snapshot());
}

AudioStatus AudioEngine::set_volume(float volume) {
  deck_.advance_transition();
  overlays_.tidy();
  bus_.set_volume(volume);
  music_gains_.apply_player_gains();
  return status_snapshot();
}

Result<AudioStatus> AudioEngine::crossfade(const std::string& next_path, uint64_t overlap_ms, uint64_t fade_out_ms,
                                           uint64_t fade_in_ms, std::optional<uint64_t> cue_in,
                                           std::optional<uint64_t> cue_out) {
  // The answer has two layers: a failure, or a flag that is false when no new crossfade was
  // started.
  auto started = deck_.crossfade(bus_opener(), next_path, overlap_ms, fade_out_ms, fade_in_ms, cue_in, cue_out);
  if (!started) return started.failure();
  // A crossfade asked for while one runs changes nothing, not even the error.
  if (*started) last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

// The transition is advanced first, so that the test for a current track sees the present state.
// With no track to fade, this becomes a full stop(), which also ends the overlays and may close
// the bus.
AudioStatus AudioEngine::fade_stop(uint64_t duration_ms) {
  deck_.advance_transition();
  if (!deck_.has_current()) return stop();
  deck_.fade_stop(duration_ms);
  return status_snapshot();
}

Result<AudioStatus> AudioEngine::test_tone() {
  auto mixer = bus_opener()();
  if (!mixer) return mixer.failure();
  // A 1000 Hz mono sine at 48000 Hz, cut to 900 ms, is 43200 samples; the gain of 0.08 keeps it
  // quiet.
  auto tone = playback::sine(1000.0f, 48000, 1, 1.0f);
  tone = playback::take_duration(std::move(tone), milliseconds(900));
  tone = playback::amplify(std::move(tone), 0.08f);
  // Brought to the master's channel count and rate before it joins the mixer. The tone belongs to
  // neither the deck nor the bank, so it does not keep the bus open.
  tone = playback::convert(std::move(tone), kMasterChannels, kMasterSampleRate);
  (*mixer)->add(std::move(tone));
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

Result<AudioStatus> AudioEngine::play_overlay(const OverlayRequest& r) {
  if (auto played = overlays_.play(bus_opener(), r); !played) return played.failure();
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

// Service inserts share one id and fixed fade and ducking times; only the path and the ducking
// depth vary.
Result<AudioStatus> AudioEngine::play_playlist_overlay(const std::string& path, float ducking_db) {
  OverlayRequest r;
  r.id = kPlaylistOverlayId;
  r.path = path;
  r.ducking_db = ducking_db;
  r.fade_in_ms = 120;
  r.fade_out_ms = 250;
  r.duck_attack_ms = 350;
  r.duck_release_ms = 700;
  r.stop_others = true;
  return play_overlay(r);
}

Result<AudioStatus> AudioEngine::toggle_cart(const OverlayRequest& r) {
  // Tidied first, so that the test below sees the bank after its housekeeping and not an overlay
  // that is due to go.
  overlays_.tidy();
  if (overlays_.contains(r.id)) return Result<AudioStatus>(stop_cart(r.id, std::nullopt));
  return play_overlay(r);
}

AudioStatus AudioEngine::stop_cart(const std::string& cart_id, std::optional<uint64_t> fade_out_ms) {
  overlays_.stop_cart(cart_id, fade_out_ms);
  return status_snapshot();
}

AudioStatus AudioEngine::stop_overlays() {
  overlays_.fade_out_all();
  return status_snapshot();
}

AudioStatus AudioEngine::set_microphone_ducking(bool active, float ducking_db) {
  music_gains_.set_microphone_ducking(active, ducking_db);
  return status_snapshot();
}

Result<AudioStatus> AudioEngine::configure_microphone_ducking(bool active, float music_percent, uint64_t attack_ms,
                                                              uint64_t release_ms) {
  auto configured = music_gains_.configure_microphone_ducking(active, music_percent, attack_ms, release_ms);
  if (!configured) return configured.failure();
  return Result<AudioStatus>(status_snapshot());
}

// Refused while anything beside playout uses the bus, since the change needs the bus closed. The
// new device is checked before stop(), so an unavailable one leaves the current track playing.
Result<AudioStatus> AudioEngine::select_output_device(const std::optional<std::string>& device_name) {
  if (bus_used_beyond_playout())
    return fail("Сначала остановите запись, LIVE, микрофон и захват/возвраты звонков, затем смените устройство вывода");
  if (auto available = MasterBus::check_device(device_name); !available) return available.failure();
  (void)stop();
  bus_.select_device(device_name);
  return Result<AudioStatus>(status_snapshot());
}

// Device and volume are stored even when the preview then fails. A missing volume means 0.7, not
// the volume of the previous preview.
Result<uint64_t> AudioEngine::preview_crossfade(const std::optional<std::string>& device_name,
                                                std::optional<float> volume, const CrossfadeRequest& request) {
  preview_device_name_ = device_name;
  preview_volume_ = preview_volume_rule(volume.value_or(0.7f));
  // The vz:: prefix is needed: inside the class the plain name would find this member function and
  // not the free one.
  return vz::preview_crossfade(crossfade_preview_, preview_device_name_, preview_volume_, request);
}

void AudioEngine::stop_preview() { stop_crossfade_preview(crossfade_preview_); }

AudioStatus AudioEngine::status_snapshot() {
  // The writer's failure is stored before the record is built, so the same snapshot already shows
  // it.
  if (auto collected = recorder_.collect_if_finished(); !collected) last_error_ = collected.error_text();
  overlays_.tidy();
  deck_.advance_transition();
  deck_.advance_fade_stop();
  // A preview that has run out is dropped here, which is what turns previewing off in the status.
  if (crossfade_preview_ && !crossfade_preview_->has_sound()) crossfade_preview_.reset();
  // A stopped track's slot is freed here rather than when the next track joins, so that its decoder
  // thread does not go on waking in an idle studio.
  if (bus_.mixer()) bus_.mixer()->reclaim();
  return build_status();
}

// Only reads state; call it through status_snapshot(), or the record may describe players and
// recordings that have already ended.
AudioStatus AudioEngine::build_status() {
  AudioStatus s;
  deck_.fill_status(s);
  bus_.fill_status(s);
  s.musicDuckingGain = music_gains_.music_ducking_gain();
  const RecordingSession* recording = recorder_.session();
  s.recording = recording != nullptr;
  // Still names the last recording after it has ended, while the duration falls back to 0.
  s.recordingPath = recorder_.path();
  s.recordingDurationMs = recording ? ms_between(recording->started_at(), Clock::now()) : 0;
  s.recordingDroppedChunks = recorder_.tap()->dropped();
  overlays_.fill_status(s);
  s.previewing = crossfade_preview_ != nullptr;
  s.error = last_error_;
  return s;
}

}  // namespace vz
