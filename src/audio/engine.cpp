#include "audio/engine.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "audio/crossfade_preview.h"
#include "audio/device_lists.h"
#include "audio/fade_math.h"
#include "audio/file_gains.h"
#include "audio/master_chain_source.h"
#include "audio/preview_output.h"
#include "platform/audio_io/audio_io.h"
#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"

namespace vz {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A new player on the bus's mixer, or the text for a mixer without a free slot.
Result<std::shared_ptr<playback::Sink>> connect_player(const std::shared_ptr<playback::Mixer>& mixer) {
  try {
    return Result<std::shared_ptr<playback::Sink>>(playback::Sink::connect(mixer));
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось открыть аудиоустройство: ") + e.what());
  }
}

uint64_t ms_between(SteadyTime from, SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

double ms_between_f(SteadyTime from, SteadyTime to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

uint64_t nanos_to_ms(playback::Nanos d) {
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>(d.count() / 1000000);
}

std::optional<uint64_t> total_ms_of(const playback::Decoder& decoder) {
  auto d = decoder.total_duration();
  if (!d) return std::nullopt;
  return nanos_to_ms(*d);
}

void stop_player(std::optional<PlayoutPlayer>& p) {
  if (p && p->sink) p->sink->stop();
  p.reset();
}

// A file opened and probed for a player.
struct OpenedFile {
  std::unique_ptr<playback::Decoder> decoder;
  float gain = 1.0f;
};

// Opens `path`; the two prefixes name what failed (file, then decoding).
Result<OpenedFile> open_track(const std::string& path, const char* open_prefix, const char* decode_prefix) {
  OpenedFile f;
  try {
    f.decoder = playback::Decoder::open(path);
  } catch (const playback::FileOpenError& e) {
    return fail(std::string(open_prefix) + e.what());
  } catch (const playback::DecodeError& e) {
    return fail(std::string(decode_prefix) + e.what());
  } catch (const std::exception& e) {
    return fail(std::string(decode_prefix) + e.what());
  }
  f.gain = lookup_file_gain(path);
  return Result<OpenedFile>(std::move(f));
}

// decoded × file gain → skip start → at most length (0: to the end) → endless repeat for a loop.
playback::SourcePtr build_source(std::unique_ptr<playback::Decoder> decoder, float gain, PlayedRange range, bool loop,
                                 std::optional<uint64_t> total_ms) {
  bool skipped = false;
  if (range.start_ms > 0 && decoder->can_seek()) {
    try {
      decoder->seek(milliseconds(range.start_ms));
      skipped = true;
    } catch (const std::exception&) {
      skipped = false;
    }
  }
  playback::SourcePtr s = playback::decoding_source(std::move(decoder));
  if (gain != 1.0f) s = playback::amplify(std::move(s), gain);
  if (range.start_ms > 0 && !skipped) s = playback::skip_duration(std::move(s), milliseconds(range.start_ms));
  if (range.length_ms > 0) s = playback::take_duration(std::move(s), milliseconds(range.length_ms));
  if (loop) {
    uint64_t keep_ms = range.length_ms;
    if (keep_ms == 0 && total_ms && *total_ms > range.start_ms) keep_ms = *total_ms - range.start_ms;
    if (keep_ms == 0) keep_ms = 10 * 60 * 1000;  // unknown length: keep up to ten minutes
    s = playback::loop(std::move(s), milliseconds(keep_ms + 50));
  }
  return s;
}

bool start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// 12 ms steps while the crossfade runs; never completes it (the command side does).
void crossfade_ramp_thread(std::shared_ptr<playback::Sink> outgoing, std::shared_ptr<playback::Sink> incoming,
                           GainCellPtr out_gain, GainCellPtr in_gain, MusicGains gains, uint64_t overlap,
                           uint64_t fade_out, uint64_t fade_in, std::shared_ptr<WorkerToken> token) {
  (void)incoming;
  auto last = Clock::now();
  double elapsed = 0.0;
  while (elapsed < static_cast<double>(overlap)) {
    std::this_thread::sleep_for(milliseconds(12));
    const auto t = Clock::now();
    // A stopped outgoing track ends the ramp, paused or not.
    if (outgoing->is_stopped()) return;
    if (outgoing->is_paused()) {
      last = t;
      std::lock_guard g(token->lock);
      if (token->ended) return;
      continue;
    }
    elapsed += ms_between_f(last, t);
    last = t;
    const double e = std::min(static_cast<double>(overlap), elapsed);
    std::lock_guard g(token->lock);
    if (token->ended) return;
    out_gain->store(crossfade_outgoing_gain(e, overlap, fade_out));
    in_gain->store(crossfade_incoming_gain(e, fade_in));
    apply_player_gains(gains);
  }
}

// 12 ms steps of the fade-stop gain; an ended fade stop writes nothing more.
void fade_stop_thread(MusicGains gains, uint64_t duration, std::shared_ptr<playback::Sink> sink,
                      std::shared_ptr<WorkerToken> token) {
  const auto start = Clock::now();
  uint64_t e = 0;
  do {
    std::this_thread::sleep_for(milliseconds(12));
    e = std::min(duration, ms_between(start, Clock::now()));
    std::lock_guard g(token->lock);
    if (token->ended) return;
    gains.fade_gain->store(fade_stop_gain(static_cast<double>(e), duration));
    apply_player_gains(gains);
  } while (e < duration);
  std::lock_guard g(token->lock);
  if (token->ended) return;
  sink->stop();
  gains.fade_gain->store(1.0f);
  apply_player_gains(gains);
}

void set_overlay_volume(playback::Sink& sink, float volume, bool stop) {
  if (sink.empty()) return;
  sink.set_volume(volume);
  if (stop) sink.stop();
}

struct WatcherArgs {
  std::shared_ptr<OverlayStopRequest> stop_request;
  MusicGains gains;
  GainCellPtr ducking;
  std::shared_ptr<playback::Sink> sink;
  uint64_t length_ms, duck_attack_ms, duck_release_ms, fade_in_ms, fade_out_ms;
  float duck_level;
};

void overlay_watcher_thread(WatcherArgs a) {
  const auto t0 = Clock::now();
  bool first = true;
  while (true) {
    if (!first) std::this_thread::sleep_for(milliseconds(12));
    first = false;
    const auto now = Clock::now();
    OverlayEnvelopeInput in;
    in.h_ms = ms_between(t0, now);
    {
      std::lock_guard g(a.stop_request->lock);
      if (a.stop_request->requested_at) {
        in.stopping = true;
        in.s_ms = ms_between(*a.stop_request->requested_at, now);
        in.stop_fade_ms = a.stop_request->fade_ms;
      }
    }
    in.length_ms = a.length_ms;
    in.duck_attack_ms = a.duck_attack_ms;
    in.duck_release_ms = a.duck_release_ms;
    in.fade_in_ms = a.fade_in_ms;
    in.fade_out_ms = a.fade_out_ms;
    in.duck_level = a.duck_level;
    const OverlayEnvelope env = overlay_envelope(in);
    a.ducking->store(env.ducking);
    update_music_ducking_gain(a.gains);
    set_overlay_volume(*a.sink, env.volume, env.ended);
    if (a.sink->empty() && (!in.stopping || in.s_ms >= a.duck_release_ms)) break;
  }
  a.ducking->store(1.0f);
  update_music_ducking_gain(a.gains);
}

}  // namespace

AudioEngine::AudioEngine()
    : master_levels_(std::make_shared<MasterLevels>()),
      monitor_volume_(std::make_shared<F32Cell>(1.0f)),
      voice_ring_(std::make_shared<VoiceRing>()),
      call_mixer_master_meter_(std::make_shared<MasterMeterPair>()) {}

AudioEngine::~AudioEngine() {
  stop_all_callers(call_mixer_);
  live_.end();  // ends a running LIVE session before the bus goes
  reset_ramped_gains(music_gains_);
  voice_ring_->set_active(false);
  if (auto session = recorder_.detach()) {
    try {
      (void)session->join_writer();
    } catch (...) {}
  }
  if (transition_ && transition_->token) transition_->token->end();
  if (fade_stop_state_ && fade_stop_state_->token) fade_stop_state_->token->end();
  if (crossfade_preview_) crossfade_preview_->stop();
  crossfade_preview_.reset();
  for (auto& o : overlays_) o.sink->stop();
  overlays_.clear();
  if (transition_) transition_->incoming.sink->stop();
  transition_.reset();
  stop_player(current_);
  player_mixer_.reset();
  master_output_.reset();
}

std::optional<std::string> RecorderTap::collect_if_finished() {
  if (!session_ || !session_->writer_finished()) return std::nullopt;
  tap_->detach();
  std::optional<std::string> failure = collect_recording_writer(*session_);
  session_.reset();
  return failure;
}

std::optional<std::string> collect_recording_writer(RecordingSession& session) {
  try {
    return session.join_writer();
  } catch (...) {
    return std::string("Фоновая запись мастер-шины аварийно завершилась");
  }
}

bool AudioEngine::bus_used_beyond_playout() const {
  if (recorder_.running()) return true;
  if (live_.active()) return true;
  if (voice_ring_->active()) return true;
  if (caller_slots_busy_ && caller_slots_busy_()) return true;
  if (call_mixer_busy(call_mixer_)) return true;
  return false;
}

std::optional<std::string> AudioEngine::open_master_output() {
  if (master_output_ && player_mixer_) return std::nullopt;
  std::string name;
  if (selected_output_name_) {
    std::vector<audio_io::DeviceInfo> devices;
    try {
      devices = audio_io::list_devices(audio_io::Direction::Output);
    } catch (const std::exception& e) {
      return std::string("Не удалось прочитать аудиоустройства: ") + e.what();
    }
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const audio_io::DeviceInfo& d) { return d.name == *selected_output_name_; });
    if (it == devices.end()) return std::string("Выбранное аудиоустройство не найдено");
    name = it->name;
  } else {
    std::optional<audio_io::DeviceInfo> def;
    try {
      def = audio_io::default_device(audio_io::Direction::Output);
    } catch (const std::exception&) {
      def.reset();
    }
    if (!def) return std::string("Не найдено устройство вывода Windows по умолчанию");
    name = def->name;
  }
  std::unique_ptr<playback::PlaybackOutput> output;
  try {
    output = playback::PlaybackOutput::open(name);
  } catch (const std::exception& e) {
    return std::string("Не удалось открыть аудиоустройство: ") + e.what();
  }
  auto mixer = playback::Mixer::create(kMasterChannels, kMasterSampleRate);
  mixer->add(playback::silence(kMasterChannels, kMasterSampleRate));
  MasterChain::Shared shared{master_levels_,  call_mixer_master_meter_, recorder_.tap(), live_.tap(),
                             monitor_volume_, music_gains_.volume,      voice_ring_,     call_mixer_.shared};
  if (!output->mixer()->add(make_master_chain_source(playback::mixer_output(mixer), shared)))
    return std::string("Не удалось открыть аудиоустройство: no mixer slot for the master chain");
  master_levels_->reset();
  player_mixer_ = std::move(mixer);
  output_device_name_ = output->device_name().empty() ? name : output->device_name();
  master_output_ = std::move(output);
  return std::nullopt;
}

void AudioEngine::release_master_output() {
  if (bus_used_beyond_playout()) return;
  if (current_ || !overlays_.empty()) return;
  player_mixer_.reset();
  master_output_.reset();
  master_levels_->reset();
}

void AudioEngine::stop_players() {
  if (transition_) {
    if (transition_->token) transition_->token->end();
    transition_->incoming.sink->stop();
    transition_.reset();
  }
  stop_player(current_);
}

void AudioEngine::end_fade_stop() {
  if (fade_stop_state_ && fade_stop_state_->token) fade_stop_state_->token->end();
  fade_stop_state_.reset();
  music_gains_.fade_gain->store(1.0f);
  apply_player_gains(music_gains_);
}

void AudioEngine::drop_finished_overlays() {
  overlays_.erase(
      std::remove_if(overlays_.begin(), overlays_.end(), [](const OverlayPlayer& o) { return o.sink->empty(); }),
      overlays_.end());
}

Result<AudioStatus> AudioEngine::play(const std::string& path, bool loop, std::optional<uint64_t> cue_in,
                                      std::optional<uint64_t> cue_out) {
  auto opened = open_track(path, "Не удалось открыть аудиофайл: ", "Не удалось декодировать аудиофайл: ");
  if (!opened.ok()) return fail(opened.error_text());
  const auto total = total_ms_of(*opened->decoder);
  const PlayedRange range = played_range(total, cue_in, cue_out);
  stop_players();
  end_fade_stop();
  if (auto err = open_master_output()) return fail(*err);
  if (!player_mixer_) return fail("Мастер-шина не открыта");
  auto connected = connect_player(player_mixer_);
  if (!connected.ok()) return fail(connected.error_text());
  std::shared_ptr<playback::Sink> sink = std::move(connected.value());
  GainCellPtr gain = register_player_gain(music_gains_, sink, 1.0f);
  // A player with nothing to play is ended from the start, not after the device's next pull.
  if (!range.empty) sink->append(build_source(std::move(opened->decoder), opened->gain, range, loop, total));
  sink->play();
  current_ = PlayoutPlayer{path, sink, gain, range.length_ms};
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

AudioStatus AudioEngine::pause() {
  advance_transition();
  if (current_) current_->sink->pause();
  if (transition_) {
    transition_->incoming.sink->pause();
    if (!transition_->paused_at) transition_->paused_at = Clock::now();
  }
  return status_snapshot();
}

AudioStatus AudioEngine::resume() {
  if (current_) current_->sink->play();
  if (transition_) {
    if (transition_->paused_at) {
      transition_->started_at += Clock::now() - *transition_->paused_at;
      transition_->paused_at.reset();
    }
    transition_->incoming.sink->play();
  }
  return status_snapshot();
}

AudioStatus AudioEngine::stop() {
  if (crossfade_preview_) crossfade_preview_->stop();
  crossfade_preview_.reset();
  stop_players();
  end_fade_stop();
  std::vector<OverlayPlayer> taken = std::move(overlays_);
  overlays_.clear();
  for (auto& o : taken) o.sink->stop();
  taken.clear();
  update_music_ducking_gain(music_gains_);
  release_master_output();
  return status_snapshot();
}

Result<AudioStatus> AudioEngine::seek(uint64_t position_ms) {
  advance_transition();
  if (transition_) return fail("Перемотка недоступна во время перехода между треками");
  if (!current_) return fail("Сначала запустите трек");
  auto outcome = current_->sink->seek(milliseconds(position_ms), kSeekWait);
  if (!outcome.ok) return fail("Этот формат не поддерживает перемотку: " + outcome.error);
  return Result<AudioStatus>(status_snapshot());
}

AudioStatus AudioEngine::set_volume(float volume) {
  advance_transition();
  drop_finished_overlays();
  update_music_ducking_gain(music_gains_);
  const float v = clamp_master_volume(volume);
  master_volume_ = v;
  music_gains_.volume->store(v);
  apply_player_gains(music_gains_);
  return status_snapshot();
}

void AudioEngine::advance_transition() {
  if (!transition_) return;
  const auto until = transition_->paused_at ? *transition_->paused_at : Clock::now();
  const double e = ms_between_f(transition_->started_at, until);
  if (current_) {
    current_->gain->store(crossfade_outgoing_gain(e, transition_->overlap_ms, transition_->fade_out_ms));
    apply_player_gains(music_gains_);
  }
  transition_->incoming.gain->store(crossfade_incoming_gain(e, transition_->fade_in_ms));
  apply_player_gains(music_gains_);
  if (e < static_cast<double>(transition_->overlap_ms)) return;
  if (transition_->token) transition_->token->end();
  stop_player(current_);
  current_ = std::move(transition_->incoming);
  current_->gain->store(1.0f);
  transition_.reset();
  apply_player_gains(music_gains_);
}

Result<AudioStatus> AudioEngine::crossfade(const std::string& next_path, uint64_t overlap_ms, uint64_t fade_out_ms,
                                           uint64_t fade_in_ms, std::optional<uint64_t> cue_in,
                                           std::optional<uint64_t> cue_out) {
  advance_transition();
  if (overlap_ms == 0) return play(next_path, false, cue_in, cue_out);
  if (transition_) return Result<AudioStatus>(status_snapshot());
  const uint64_t overlap = std::min(overlap_ms, kMaxFadeMs);
  const uint64_t fade_out = std::min(fade_out_ms, overlap);
  const uint64_t fade_in = std::min(fade_in_ms, overlap);
  if (auto err = open_master_output()) return fail(*err);
  if (!current_) return fail("Сначала запустите уходящий трек");
  if (!player_mixer_) return fail("Мастер-шина не открыта");
  auto opened = open_track(next_path,
                           "Не удалось открыть следующий аудиофайл: ", "Не удалось декодировать следующий аудиофайл: ");
  if (!opened.ok()) return fail(opened.error_text());
  const auto total = total_ms_of(*opened->decoder);
  const PlayedRange range = played_range(total, cue_in, cue_out);
  auto connected = connect_player(player_mixer_);
  if (!connected.ok()) return fail(connected.error_text());
  std::shared_ptr<playback::Sink> sink = std::move(connected.value());
  GainCellPtr gain = register_player_gain(music_gains_, sink, fade_in_ms != 0 ? 0.0f : 1.0f);
  if (!range.empty) sink->append(build_source(std::move(opened->decoder), opened->gain, range, false, total));
  const bool paused = current_->sink->is_paused();
  if (paused)
    sink->pause();
  else
    sink->play();
  const auto start = Clock::now();
  auto token = std::make_shared<WorkerToken>();
  start_thread([out = current_->sink, sink, og = current_->gain, gain, gains = music_gains_, overlap, fade_out, fade_in,
                token] { crossfade_ramp_thread(out, sink, og, gain, gains, overlap, fade_out, fade_in, token); });
  CrossfadeTransition t;
  t.incoming = PlayoutPlayer{next_path, sink, gain, range.length_ms};
  t.started_at = start;
  if (paused) t.paused_at = start;
  t.overlap_ms = overlap;
  t.fade_out_ms = fade_out;
  t.fade_in_ms = fade_in;
  t.token = token;
  transition_ = std::move(t);
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

AudioStatus AudioEngine::fade_stop(uint64_t duration_ms) {
  advance_transition();
  if (!current_) return stop();
  if (duration_ms != 0 && !transition_) {
    end_fade_stop();
    FadeStop f;
    f.started_at = Clock::now();
    f.duration_ms = std::min(duration_ms, kMaxFadeMs);
    f.token = std::make_shared<WorkerToken>();
    fade_stop_state_ = f;
    start_thread([gains = music_gains_, d = f.duration_ms, sink = current_->sink, token = f.token] {
      fade_stop_thread(gains, d, sink, token);
    });
    return status_snapshot();
  }
  stop_players();
  end_fade_stop();
  return status_snapshot();
}

void AudioEngine::advance_fade_stop() {
  if (!fade_stop_state_) return;
  const uint64_t e = ms_between(fade_stop_state_->started_at, Clock::now());
  music_gains_.fade_gain->store(fade_stop_gain(static_cast<double>(e), fade_stop_state_->duration_ms));
  apply_player_gains(music_gains_);
  if (e >= fade_stop_state_->duration_ms) {
    stop_players();
    end_fade_stop();
  }
}

Result<AudioStatus> AudioEngine::test_tone() {
  if (auto err = open_master_output()) return fail(*err);
  if (!player_mixer_) return fail("Мастер-шина не открыта");
  auto tone = playback::sine(1000.0f, 48000, 1, 1.0f);
  tone = playback::take_duration(std::move(tone), milliseconds(900));
  tone = playback::amplify(std::move(tone), 0.08f);
  tone = playback::convert(std::move(tone), kMasterChannels, kMasterSampleRate);
  player_mixer_->add(std::move(tone));
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

void AudioEngine::request_overlay_stop(OverlayPlayer& overlay, SteadyTime now, std::optional<uint64_t> fade_ms) {
  const uint64_t fade = fade_ms.value_or(overlay.fade_out_ms);
  const uint64_t capped = std::min(fade, kMaxFadeMs);
  {
    std::lock_guard g(overlay.stop_request->lock);
    auto& req = *overlay.stop_request;
    const auto new_end = now + milliseconds(capped);
    const bool keep = req.requested_at && *req.requested_at + milliseconds(req.fade_ms) <= new_end;
    if (!keep) {
      req.requested_at = now;
      req.fade_ms = capped;
    }
  }
  if (fade == 0) {
    overlay.sink->set_volume(0.0f);
    overlay.sink->stop();
  }
}

Result<AudioStatus> AudioEngine::play_overlay(const OverlayRequest& r) {
  drop_finished_overlays();
  update_music_ducking_gain(music_gains_);
  auto opened =
      open_track(r.path, "Не удалось открыть служебную вставку: ", "Не удалось декодировать служебную вставку: ");
  if (!opened.ok()) return fail(opened.error_text());
  const auto total = total_ms_of(*opened->decoder);
  const auto range = overlay_range(total, r.cue_in_ms, r.cue_out_ms);
  if (!range) return fail("Конец джингла должен быть позже начала.");
  if (auto err = open_master_output()) return fail(*err);
  const auto now = Clock::now();
  for (auto& o : overlays_)
    if (r.stop_others || o.id == r.id) request_overlay_stop(o, now, std::nullopt);
  if (!player_mixer_) return fail("Мастер-шина не открыта");
  auto connected = connect_player(player_mixer_);
  if (!connected.ok()) return fail(connected.error_text());
  std::shared_ptr<playback::Sink> sink = std::move(connected.value());
  sink->set_volume(r.fade_in_ms > 0 ? 0.0f : 1.0f);
  PlayedRange played = *range;
  sink->append(build_source(std::move(opened->decoder), opened->gain, played, false, total));
  sink->play();

  auto ducking = std::make_shared<F32Cell>(1.0f);
  register_overlay_ducking(music_gains_, ducking);
  auto stop_request = std::make_shared<OverlayStopRequest>();
  WatcherArgs args{stop_request,
                   music_gains_,
                   ducking,
                   sink,
                   played.length_ms,
                   std::min(r.duck_attack_ms, kMaxFadeMs),
                   std::min(r.duck_release_ms, kMaxFadeMs),
                   std::min(r.fade_in_ms, kMaxFadeMs),
                   std::min(r.fade_out_ms, kMaxFadeMs),
                   ducking_gain_from_db(r.ducking_db, 0.0f)};
  if (!start_thread([args] { overlay_watcher_thread(args); })) {
    // No watcher: the overlay plays at full volume without ducking.
    sink->set_volume(1.0f);
  }
  overlays_.push_back(OverlayPlayer{r.id, r.path, sink, stop_request, std::min(r.fade_out_ms, kMaxFadeMs)});
  last_error_.reset();
  return Result<AudioStatus>(status_snapshot());
}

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
  drop_finished_overlays();
  update_music_ducking_gain(music_gains_);
  const bool present =
      std::any_of(overlays_.begin(), overlays_.end(), [&](const OverlayPlayer& o) { return o.id == r.id; });
  if (present) return Result<AudioStatus>(stop_cart(r.id, std::nullopt));
  return play_overlay(r);
}

AudioStatus AudioEngine::stop_cart(const std::string& cart_id, std::optional<uint64_t> fade_out_ms) {
  drop_finished_overlays();
  update_music_ducking_gain(music_gains_);
  const auto now = Clock::now();
  for (auto& o : overlays_)
    if (o.id == cart_id) request_overlay_stop(o, now, std::min<uint64_t>(fade_out_ms.value_or(o.fade_out_ms), 500));
  return status_snapshot();
}

AudioStatus AudioEngine::stop_overlays() {
  const auto now = Clock::now();
  for (auto& o : overlays_) request_overlay_stop(o, now, std::min<uint64_t>(o.fade_out_ms, 500));
  return status_snapshot();
}

AudioStatus AudioEngine::set_microphone_ducking(bool active, float ducking_db) {
  if (active)
    start_microphone_ducking_ramp(music_gains_, ducking_gain_from_db(ducking_db, -12.0f), 300);
  else
    start_microphone_ducking_ramp(music_gains_, 1.0f, 700);
  return status_snapshot();
}

Result<AudioStatus> AudioEngine::configure_microphone_ducking(bool active, float music_percent, uint64_t attack_ms,
                                                              uint64_t release_ms) {
  if (!std::isfinite(music_percent) || music_percent < 0.0f || music_percent > 100.0f)
    return fail("Оставшаяся громкость музыки должна быть от 0 до 100%");
  if (attack_ms > 10000 || release_ms > 10000) return fail("Плавность микрофона должна быть от 0 до 10 секунд");
  if (active)
    start_microphone_ducking_ramp(music_gains_, music_percent / 100.0f, attack_ms);
  else
    start_microphone_ducking_ramp(music_gains_, 1.0f, release_ms);
  return Result<AudioStatus>(status_snapshot());
}

void AudioEngine::set_monitor_volume(float volume) {
  monitor_volume_->store(std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f);
}

Result<AudioStatus> AudioEngine::select_output_device(const std::optional<std::string>& device_name) {
  if (bus_used_beyond_playout())
    return fail("Сначала остановите запись, LIVE, микрофон и захват/возвраты звонков, затем смените устройство вывода");
  if (device_name) {
    auto list = list_output_devices();
    if (!list.ok()) return fail(list.error_text());
    const bool found =
        std::any_of(list->begin(), list->end(), [&](const AudioDevice& d) { return d.name == *device_name; });
    if (!found) return fail("Выбранное аудиоустройство больше недоступно");
  }
  (void)stop();
  selected_output_name_ = device_name;
  return Result<AudioStatus>(status_snapshot());
}

Result<uint64_t> AudioEngine::preview_crossfade(const std::optional<std::string>& device_name,
                                                std::optional<float> volume, const CrossfadeRequest& request) {
  preview_device_name_ = device_name;
  preview_volume_ = preview_volume_rule(volume.value_or(0.7f));
  return vz::preview_crossfade(crossfade_preview_, preview_device_name_, preview_volume_, request);
}

void AudioEngine::stop_preview() { stop_crossfade_preview(crossfade_preview_); }

AudioStatus AudioEngine::status_snapshot() {
  if (auto failure = recorder_.collect_if_finished()) last_error_ = *failure;
  drop_finished_overlays();
  update_music_ducking_gain(music_gains_);
  advance_transition();
  advance_fade_stop();
  if (crossfade_preview_ && !crossfade_preview_->has_sound()) crossfade_preview_.reset();
  return build_status();
}

AudioStatus AudioEngine::build_status() {
  AudioStatus s;
  if (!current_) {
    s.state = "stopped";
  } else {
    const auto& sink = *current_->sink;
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
  s.volume = master_volume_;
  s.musicDuckingGain = music_gains_.music_ducking_gain->load();
  s.masterLeftLevel = master_levels_->left.load();
  s.masterRightLevel = master_levels_->right.load();
  s.masterClipping = master_levels_->take_clipped();
  s.masterBusReady = player_mixer_ != nullptr;
  s.masterSampleRateHz = kMasterSampleRate;
  s.masterChannels = kMasterChannels;
  const RecordingSession* recording = recorder_.session();
  s.recording = recording != nullptr;
  s.recordingPath = recorder_.path();
  s.recordingDurationMs = recording ? ms_between(recording->started_at(), Clock::now()) : 0;
  s.recordingDroppedChunks = recorder_.tap()->dropped();
  s.outputDevice = selected_output_name_;
  s.transitioning = transition_.has_value();
  if (transition_) {
    s.incomingPath = transition_->incoming.path;
    const auto until = transition_->paused_at ? *transition_->paused_at : Clock::now();
    const double e = ms_between_f(transition_->started_at, until);
    s.transitionProgress =
        static_cast<float>(std::min(1.0, e / static_cast<double>(std::max<uint64_t>(transition_->overlap_ms, 1))));
  }
  s.overlaying = !overlays_.empty();
  if (!overlays_.empty()) s.overlayPath = overlays_.back().path;
  for (const auto& o : overlays_) {
    bool stopping;
    {
      std::lock_guard g(o.stop_request->lock);
      stopping = o.stop_request->requested_at.has_value();
    }
    (stopping ? s.stoppingOverlayIds : s.activeOverlayIds).push_back(o.id);
  }
  s.previewing = crossfade_preview_ != nullptr;
  s.error = last_error_;
  return s;
}

}  // namespace vz
