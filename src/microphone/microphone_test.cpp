/*
 * Plays a microphone, with optional music, on a headphone output and ends a test that nobody
 * watches any more. A start opens the music file, the output and the microphone in turn, and hands
 * output and players to the members only once all of that has worked. The microphone fills a ring
 * that the voice source reads, while voice and music share one settings object that can change
 * during the run. Status polls and configure calls renew the keep-alive, and a poll or watchdog
 * step past a limit stops the test. Each stop raises the generation, which tells a watchdog of an
 * earlier run to end.
 */
#include "microphone/microphone_test.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/playback/decoder.h"

namespace vz {

namespace {
bool finite_within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
}  // namespace

// Checked as a whole before start or configure changes anything, so a refused set is never half
// applied.
bool test_settings_in_range(const TestSettings& s) {
  return finite_within(s.gain, 0.0f, 2.0f) && finite_within(s.monitorVolume, 0.0f, 1.0f) &&
         finite_within(s.musicPercent, 0.0f, 100.0f) && s.attackMs <= 10000 && s.releaseMs <= 10000;
}

bool is_blank_text(const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT moves i past one code point and gives a negative value for malformed UTF-8, which
    // counts as text here. An empty string skips the loop and is blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// The settings object exists from the beginning, so configure and snapshot work before the first
// start.
MicrophoneTestEngine::MicrophoneTestEngine()
    : last_seen_(Clock::now()),
      started_at_(last_seen_),
      shared_(std::make_shared<TestSharedSettings>()),
      watchdogs_(std::make_shared<MicrophoneTestWatchdogs>()) {}

MicrophoneTestEngine::~MicrophoneTestEngine() {
  // A watchdog may be inside its step right now (it holds the state's lock, not ours): wait for all.
  std::unique_lock held(watchdogs_->lock);
  watchdogs_->quit = true;
  watchdogs_->wake.notify_all();
  // The wait releases the lock, letting each watchdog leave its loop and count itself out. The
  // destroying thread must not hold a lock that a step is waiting for, or neither would go on.
  watchdogs_->wake.wait(held, [&] { return watchdogs_->running == 0; });
  held.unlock();
  stop();
}

void MicrophoneTestEngine::stop() {
  microphone_.stop();
  // Raised even when no test runs; since start calls stop first, every run gets a number of its
  // own.
  ++generation_;
  shared_->voice_active.store(false);
  // The players stop before the output they play through is released.
  if (voice_player_) voice_player_->stop();
  if (music_player_) music_player_->stop();
  voice_player_.reset();
  music_player_.reset();
  output_.reset();
  output_device_.reset();
  music_path_.reset();
}

Result<MicrophoneTestStatus> MicrophoneTestEngine::start(const std::optional<std::string>& input_device,
                                                         const std::string& output_device,
                                                         const std::optional<std::string>& music_path,
                                                         const TestSettings& settings) {
  using R = Result<MicrophoneTestStatus>;
  // This check and the next come before the stop, so a refusal here leaves a running test as it
  // is; later failures leave none.
  if (!test_settings_in_range(settings)) return R::error(kMicTestInvalidSettings);
  if (is_blank_text(output_device)) return R::error(kMicTestSelectHeadphones);
  stop();

  playback::SourcePtr music;
  const bool with_music = music_path && !music_path->empty();
  if (with_music) {
    try {
      // The file's own channels and rate: the headphone mixer converts it.
      music = playback::decoding_source(playback::Decoder::open(*music_path, playback::DecoderOptions{0, 0}));
    } catch (const std::exception& e) {
      return R::error(e.what());
    }
  }
  auto output = open_preview_output(output_device);
  if (!output.ok()) return R::error(output.error_text());

  auto ring = std::make_shared<VoiceRing>();
  // Set before the microphone opens, because open applies the stored volume to the new ring. The
  // result can be ignored: the gain was already checked against the same 0..2 range.
  gain_ = settings.gain;
  (void)microphone_.set_volume(settings.gain);
  auto mic = microphone_.open(input_device, ring);
  if (!mic.ok()) return R::error(mic.error_text());

  auto shared = std::make_shared<TestSharedSettings>();
  shared->music_level.store(settings.musicPercent / 100.0f);
  shared->attack_ms.store(static_cast<uint32_t>(settings.attackMs));
  shared->release_ms.store(static_cast<uint32_t>(settings.releaseMs));
  shared->voice_active.store(settings.voiceActive);
  // configure writes through shared_, so it must be the very object the two sources below are
  // given.
  shared_ = shared;

  const std::shared_ptr<playback::Mixer>& mixer = output.value()->mixer();
  std::shared_ptr<playback::Sink> voice, music_sink;
  try {
    voice = playback::Sink::connect(mixer);
    // A monitorVolume of 0.8 gives a sink volume of 0.4; configure must use the same factor, or
    // the loudness would jump at the first change.
    voice->set_volume(settings.monitorVolume * 0.5f);
    voice->append(std::make_unique<LocalVoice>(ring, shared));
    if (music) {
      music_sink = playback::Sink::connect(mixer);
      music_sink->set_volume(settings.monitorVolume * 0.5f);
      music_sink->append(std::make_unique<LocalMusic>(std::move(music), shared));
    }
  } catch (const std::exception& e) {
    // The microphone already captures at this point and is a member, so it needs an explicit stop;
    // the output and sinks are still locals and go by themselves.
    microphone_.stop();
    return R::error(std::string("Не удалось открыть выход предпрослушивания: ") + e.what());
  }
  voice_player_ = std::move(voice);
  music_player_ = std::move(music_sink);
  output_ = std::move(output.value());
  output_device_ = output_device;
  music_path_ = with_music ? music_path : std::nullopt;
  // Taken after the devices have opened, so a slow opening does not use up the time limits.
  last_seen_ = started_at_ = Clock::now();
  return snapshot();
}

Result<MicrophoneTestStatus> MicrophoneTestEngine::configure(const TestSettings& settings) {
  if (!test_settings_in_range(settings)) return Result<MicrophoneTestStatus>::error(kMicTestInvalidSettings);
  gain_ = settings.gain;
  (void)microphone_.set_volume(settings.gain);
  shared_->music_level.store(settings.musicPercent / 100.0f);
  shared_->attack_ms.store(static_cast<uint32_t>(settings.attackMs));
  shared_->release_ms.store(static_cast<uint32_t>(settings.releaseMs));
  shared_->voice_active.store(settings.voiceActive);
  // Without a running test there are no players; the values stored above then last only until the
  // next start brings its own.
  if (voice_player_) voice_player_->set_volume(settings.monitorVolume * 0.5f);
  if (music_player_) music_player_->set_volume(settings.monitorVolume * 0.5f);
  // Only the keep-alive is renewed; started_at_ stays, so repeated calls cannot outlast max_run.
  last_seen_ = Clock::now();
  return snapshot();
}

bool MicrophoneTestEngine::expired(Clock::time_point now) const {
  using std::chrono::floor;
  using std::chrono::seconds;
  // With the default limits, 4.9 s without a call floors to 4 and the test lives on, while 5.0 s
  // ends it. From 300 s after the start it ends however often it is polled.
  return floor<seconds>(now - last_seen_) >= limits_.keep_alive || floor<seconds>(now - started_at_) >= limits_.max_run;
}

MicrophoneTestStatus MicrophoneTestEngine::read_status() {
  const auto now = Clock::now();
  // Tested before last_seen_ is renewed; otherwise a late poll would revive a test that had
  // already run out.
  if (expired(now))
    stop();
  else
    last_seen_ = now;
  return snapshot();
}

MicrophoneTestStatus MicrophoneTestEngine::snapshot() {
  const MicrophoneStatus mic = microphone_.status_snapshot();
  MicrophoneTestStatus s;
  s.active = output_ != nullptr && mic.active;
  s.voiceActive = shared_->voice_active.load();
  // The test's gain is applied to the reported level and clamped: 0.6 at gain 2 gives 1.2 and
  // shows as 1.
  s.leftLevel = std::clamp(mic.leftLevel * gain_, 0.0f, 1.0f);
  s.rightLevel = std::clamp(mic.rightLevel * gain_, 0.0f, 1.0f);
  s.inputDevice = mic.inputDevice;
  s.outputDevice = output_device_;
  s.musicPath = music_path_;
  s.error = mic.error;
  // The microphone engine reports itself routed while active, but this sound goes to the
  // headphones only.
  s.routedToMaster = false;
  return s;
}

bool MicrophoneTestEngine::watchdog_step(uint64_t generation) {
  {
    std::lock_guard held(watchdogs_->lock);
    if (watchdogs_->quit) return false;
  }
  // A stop or a newer start has changed the generation, so an old watchdog leaves without touching
  // the current run.
  if (generation != generation_ || !output_) return false;
  // last_seen_ is not renewed here, so the watchdog cannot keep a test alive by looking at it.
  if (expired(Clock::now())) {
    stop();
    return false;
  }
  // Catches a microphone lost during the run. This snapshot also decays the stored levels, as a
  // poll does.
  if (!snapshot().active) {
    stop();
    return false;
  }
  return true;
}

void start_microphone_test_watchdog(const std::shared_ptr<MicrophoneTestWatchdogs>& watchdogs,
                                    std::chrono::milliseconds period, std::function<bool()> step) {
  {
    std::lock_guard held(watchdogs->lock);
    if (watchdogs->quit) return;
    // Counted before the thread exists, so the engine's end cannot miss a watchdog that is just
    // starting.
    ++watchdogs->running;
  }
  auto body = [watchdogs, period, step = std::move(step)] {
    for (;;) {
      {
        std::unique_lock held(watchdogs->lock);
        // Quit ends the loop at once; a timeout leads to a step, so the first look comes one
        // period after the start. The lock is released before the step, which takes it itself.
        if (watchdogs->wake.wait_for(held, period, [&] { return watchdogs->quit; })) break;
      }
      bool go_on = false;
      try {
        go_on = step();
      } catch (...) {
        // An exception leaving the thread would terminate the process, so it ends only this
        // watchdog.
        go_on = false;
      }
      if (!go_on) break;
    }
    std::lock_guard held(watchdogs->lock);
    --watchdogs->running;
    watchdogs->wake.notify_all();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (...) {
    // No thread will count itself out, so the count is taken back here; otherwise the engine's
    // destructor would wait forever.
    std::lock_guard held(watchdogs->lock);
    --watchdogs->running;
    throw;
  }
}

}  // namespace vz
