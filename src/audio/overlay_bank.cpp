/*
 * Plays short overlays on top of the music and lowers the music while they sound. Starting one
 * opens its track, connects a sink, registers a ducking cell with the music gains and launches a
 * detached watcher. The watcher turns elapsed time into sink volume and ducking until the sink
 * runs empty. The bank steers a running watcher only through the mutex-guarded stop request or by
 * stopping the sink. Watchers hold shared references to what they use, so an entry can leave the
 * list before its watcher ends.
 */
#include "audio/overlay_bank.h"

#include <algorithm>
#include <thread>

#include "audio/fade_math.h"

namespace vz {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// The first pass runs without sleeping, so the envelope's starting volume and ducking apply at
// once instead of 12 ms later.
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
      // The request is copied under its lock, so the start time and the fade length come from the
      // same request.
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
    a.gains.update_music_ducking_gain();
    set_overlay_volume(*a.sink, env.volume, env.ended);
    // After a stop request the loop outlives the sound until the duck release has run. With a 200
    // ms fade and a 700 ms release, the music keeps rising for 500 ms after the overlay falls
    // silent.
    if (a.sink->empty() && (!in.stopping || in.s_ms >= a.duck_release_ms)) break;
  }
  a.ducking->store(1.0f);
  a.gains.update_music_ducking_gain();
}

}  // namespace

OverlayBank::~OverlayBank() { stop_all(); }

// Watchers get no stop request here. Each leaves its loop once it finds its sink empty, then puts
// its ducking back to 1.0.
void OverlayBank::stop_all() {
  std::vector<OverlayPlayer> taken = std::move(overlays_);
  overlays_.clear();
  for (auto& o : taken) o.sink->stop();
}

void OverlayBank::drop_finished() {
  overlays_.erase(
      std::remove_if(overlays_.begin(), overlays_.end(), [](const OverlayPlayer& o) { return o.sink->empty(); }),
      overlays_.end());
}

void OverlayBank::tidy() {
  drop_finished();
  gains_.update_music_ducking_gain();
}

bool OverlayBank::contains(const std::string& id) const {
  return std::any_of(overlays_.begin(), overlays_.end(), [&](const OverlayPlayer& o) { return o.id == id; });
}

// The request that ends sooner wins. With a fade due to end at 500 ms, a call at 100 ms asking for
// 600 ms is ignored, while one asking for 300 ms replaces it and ends at 400 ms.
void OverlayBank::request_stop(OverlayPlayer& overlay, SteadyTime now, std::optional<uint64_t> fade_ms) {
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
  // A zero fade silences the sink here rather than at the watcher's next step; the watcher still
  // handles the duck release.
  if (fade == 0) {
    overlay.sink->set_volume(0.0f);
    overlay.sink->stop();
  }
}

// The track, its range and the bus are checked before any other overlay is asked to stop, so a
// failure in those leaves the others playing.
Result<void> OverlayBank::play(const BusOpener& open_bus, const OverlayRequest& r) {
  tidy();
  auto opened =
      open_track(r.path, "Не удалось открыть служебную вставку: ", "Не удалось декодировать служебную вставку: ");
  if (!opened.ok()) return opened.failure();
  const auto total = total_ms_of(*opened->decoder);
  const auto range = overlay_range(total, r.cue_in_ms, r.cue_out_ms);
  if (!range) return fail("Конец джингла должен быть позже начала.");
  auto mixer = open_bus();
  if (!mixer.ok()) return mixer.failure();
  const auto now = Clock::now();
  for (auto& o : overlays_)
    if (r.stop_others || o.id == r.id) request_stop(o, now, std::nullopt);
  auto connected = connect_player(*mixer);
  if (!connected.ok()) return connected.failure();
  std::shared_ptr<playback::Sink> sink = std::move(connected.value());
  // The volume is set before play(), otherwise a fade-in could begin with a burst at full level.
  sink->set_volume(r.fade_in_ms > 0 ? 0.0f : 1.0f);
  PlayedRange played = *range;
  sink->append(build_source(std::move(opened->decoder), opened->gain, played, false, total));
  sink->play();

  // The gains hold this cell weakly, so the watcher's copy keeps it alive and its pull disappears
  // with the watcher.
  auto ducking = std::make_shared<F32Cell>(1.0f);
  gains_.register_overlay_ducking(ducking);
  auto stop_request = std::make_shared<OverlayStopRequest>();
  WatcherArgs args{stop_request,
                   gains_,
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
  return {};
}

void OverlayBank::stop_cart(const std::string& cart_id, std::optional<uint64_t> fade_out_ms) {
  tidy();
  const auto now = Clock::now();
  // A requested 800 ms becomes 500 ms; without a request the overlay's own fade-out is used under
  // the same cap.
  for (auto& o : overlays_)
    if (o.id == cart_id) request_stop(o, now, std::min<uint64_t>(fade_out_ms.value_or(o.fade_out_ms), 500));
}

void OverlayBank::fade_out_all() {
  const auto now = Clock::now();
  for (auto& o : overlays_) request_stop(o, now, std::min<uint64_t>(o.fade_out_ms, 500));
}

void OverlayBank::fill_status(AudioStatus& s) const {
  s.overlaying = !overlays_.empty();
  // New overlays are appended, so the last entry is the most recently started one.
  if (!overlays_.empty()) s.overlayPath = overlays_.back().path;
  for (const auto& o : overlays_) {
    bool stopping;
    {
      std::lock_guard g(o.stop_request->lock);
      stopping = o.stop_request->requested_at.has_value();
    }
    (stopping ? s.stoppingOverlayIds : s.activeOverlayIds).push_back(o.id);
  }
}

}  // namespace vz
