// The microphone engine: one input device (by name, or the system's default) captured in its own
// default format, its peak levels measured, and its sound resampled into a voice ring. The on-air
// engine feeds the audio engine's ring; the microphone test holds an engine of its own. Every member
// runs under the owner's lock on the command thread; the capture thread shares only the level cells,
// the error slot and the ring.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/voice_ring_rt.h"
#include "platform/core/result.h"
#include "microphone/microphone_capture_rt.h"
#include "platform/audio_io/audio_io.h"
#include "records/microphone_records.h"

namespace vz {

inline constexpr const char* kMicrophoneVolumeText = "Громкость микрофона должна быть от 0 до 200%";
inline constexpr const char* kMicrophoneLostText =
    "Микрофон отключён устройством. Проверьте подключение и включите его снова.";

class MicrophoneEngine {
 public:
  MicrophoneEngine();
  ~MicrophoneEngine();
  MicrophoneEngine(const MicrophoneEngine&) = delete;
  MicrophoneEngine& operator=(const MicrophoneEngine&) = delete;

  // Ends the capture that runs (also when the start then fails), then opens and starts the named input
  // (absent or empty: the default input) feeding `ring`. Answers the status or the failure's text.
  Result<MicrophoneStatus> open(const std::optional<std::string>& device_name, std::shared_ptr<VoiceRing> ring);
  // Ring inactive, stream closed, levels 0; the error, device name, rate and channels stay.
  MicrophoneStatus stop();
  // 0..2 (finite) becomes the volume and the ring's gain at once; anything else is refused.
  Result<MicrophoneStatus> set_volume(float volume);
  // The status; the stored levels then decay to 0.78 of what was reported.
  MicrophoneStatus status_snapshot();

  float volume() const { return volume_; }
  bool has_stream() const { return stream_ != nullptr; }
  const std::shared_ptr<VoiceRing>& ring() const { return ring_; }

 private:
  void end_capture();

  std::unique_ptr<audio_io::InputStream> stream_;
  std::optional<std::string> input_device_;
  MicrophoneCaptureShared shared_;
  std::shared_ptr<VoiceRing> ring_;
  float volume_ = 1.0f;
  uint32_t sample_rate_hz_ = 0;
  uint16_t channels_ = 0;
};

// The name a sample format has in the studio's texts ("I16", "F32", …).
const char* sample_format_label(audio_io::SampleFormat format);

}  // namespace vz
