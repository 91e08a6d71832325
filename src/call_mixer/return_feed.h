// Caller return feeds: an output stream on the chosen device that plays a caller's return ring (the
// programme without that caller) through a ReturnSource, and reports its failure into the caller's
// return error slot and lost flag.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/call_mix_state.h"
#include "platform/core/result.h"
#include "platform/playback/source.h"

namespace vz {

namespace playback {
class PlaybackOutput;
}

// Real-time code (read): stereo 44,100 Hz, never ends; 882 frames of pre-roll, at most 3,675 behind.
class ReturnSource final : public playback::Source {
 public:
  explicit ReturnSource(CaptureRingPtr ring) : ring_(std::move(ring)) {}
  uint16_t channels() const override { return 2; }
  uint32_t sample_rate() const override { return 44100; }
  size_t read(float* out, size_t frames) override;
  bool exhausted() const override { return false; }

 private:
  CaptureRingPtr ring_;
  bool primed_ = false;
};

// Finds the output device named exactly `device`, opens it in its default configuration and plays the
// ring on it; answers the open output. A failure answers its text and opens nothing.
Result<std::unique_ptr<playback::PlaybackOutput>> open_return_output(
    const std::string& device, const CaptureRingPtr& ring, const std::shared_ptr<std::atomic<bool>>& lost,
    const std::shared_ptr<ReturnErrorSlot>& error_slot);

}  // namespace vz
