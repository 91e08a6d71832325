// The local microphone test: the presenter hears his own microphone, and optionally a music file ducked
// under it, on a headphone output, never on the air. The managed state holds a microphone engine and
// voice ring of its own, the headphone output with a voice player and a music player, the settings the
// two players read on the render thread, and the keep-alive and start instants that end a forgotten
// test (by a status poll or by the watchdog thread). Members run under the state's lock.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/preview_output.h"
#include "microphone/local_sources_rt.h"
#include "microphone/microphone_engine.h"
#include "platform/playback/mixer.h"
#include "records/microphone_records.h"
#include "records/preview_records.h"

namespace vz {

inline constexpr const char* kMicTestMainWindowOnly = "MIC_TEST_MAIN_WINDOW_ONLY";
inline constexpr const char* kMicTestBusy = "MIC_TEST_BUSY";
inline constexpr const char* kMicTestHostActive = "MIC_TEST_HOST_ACTIVE";
inline constexpr const char* kMicTestInvalidSettings = "MIC_TEST_INVALID_SETTINGS";
inline constexpr const char* kMicTestSelectHeadphones = "MIC_TEST_SELECT_HEADPHONES";

// How long a test lives without a status or configure call, how long at most, and how often the
// watchdog looks (tests shorten them).
struct MicrophoneTestLimits {
  std::chrono::seconds keep_alive{5};
  std::chrono::seconds max_run{300};
  std::chrono::milliseconds watchdog_period{1000};
};

// The ranges of the test settings: gain 0..2, monitorVolume 0..1, musicPercent 0..100 (finite),
// attackMs and releaseMs at most 10,000.
bool test_settings_in_range(const TestSettings& s);
// Empty, or nothing but Unicode white space.
bool is_blank_text(const std::string& text);

// The watchdog threads of one test engine: they are not joined, but the engine's end waits for them.
struct MicrophoneTestWatchdogs {
  std::mutex lock;
  std::condition_variable wake;
  bool quit = false;
  int running = 0;
};

class MicrophoneTestEngine {
 public:
  using Clock = std::chrono::steady_clock;
  MicrophoneTestEngine();
  ~MicrophoneTestEngine();
  MicrophoneTestEngine(const MicrophoneTestEngine&) = delete;
  MicrophoneTestEngine& operator=(const MicrophoneTestEngine&) = delete;

  // The body of the test's start after the window, the on-air microphone and the lock were checked:
  // settings, headphone name, stop of a running test, music file, headphone output, the test's own
  // microphone on a new ring, the players. On failure no test runs.
  Result<MicrophoneTestStatus> start(const std::optional<std::string>& input_device, const std::string& output_device,
                                     const std::optional<std::string>& music_path, const TestSettings& settings);
  // New levels and timings, also without a running test; counts as a keep-alive.
  Result<MicrophoneTestStatus> configure(const TestSettings& settings);
  // The keep-alive rule (the poll is the heartbeat), then the status.
  MicrophoneTestStatus read_status();
  // Stops the test whether or not one runs; the microphone's device name and error stay.
  void stop();
  MicrophoneTestStatus snapshot();

  // One look of the watchdog of run `generation`; false: the watchdog ends.
  bool watchdog_step(uint64_t generation);
  uint64_t generation() const { return generation_; }
  bool running() const { return output_ != nullptr; }
  const std::shared_ptr<MicrophoneTestWatchdogs>& watchdogs() const { return watchdogs_; }

  const MicrophoneTestLimits& limits() const { return limits_; }
  void set_limits(const MicrophoneTestLimits& limits) { limits_ = limits; }

 private:
  bool expired(Clock::time_point now) const;

  MicrophoneEngine microphone_;
  PreviewOutput output_;  // present: a test runs
  std::optional<std::string> output_device_;
  std::optional<std::string> music_path_;
  Clock::time_point last_seen_;
  Clock::time_point started_at_;
  std::shared_ptr<playback::Sink> voice_player_;
  std::shared_ptr<playback::Sink> music_player_;
  std::shared_ptr<TestSharedSettings> shared_;
  float gain_ = 1.0f;
  uint64_t generation_ = 0;
  MicrophoneTestLimits limits_;
  std::shared_ptr<MicrophoneTestWatchdogs> watchdogs_;
};

// Starts a watchdog thread (not joined) that calls `step` once per `period` until it answers false or
// the engine ends. Throws std::system_error when the thread cannot be made.
void start_microphone_test_watchdog(const std::shared_ptr<MicrophoneTestWatchdogs>& watchdogs,
                                    std::chrono::milliseconds period, std::function<bool()> step);

}  // namespace vz
