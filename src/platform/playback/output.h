// An output stream of the playback layer: a device stream whose render thread pulls a mixer at the
// stream's channel count and rate. Sources and sinks added to the mixer are converted to it.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_io/audio_io.h"
#include "platform/playback/mixer.h"

namespace vz::playback {

class PlaybackOutput {
 public:
  // Opens the named device (exact name) or the default output; `config` absent: the device's own
  // default configuration. Throws audio_io::DeviceError.
  static std::unique_ptr<PlaybackOutput> open(const std::optional<std::string>& device_name,
                                              const std::optional<audio_io::StreamConfig>& config = {},
                                              audio_io::ErrorCallback on_error = {});
  virtual ~PlaybackOutput() = default;  // closes the device stream
  virtual const std::shared_ptr<Mixer>& mixer() const = 0;
  virtual audio_io::StreamConfig config() const = 0;
  virtual std::string device_name() const = 0;
  virtual bool failed() const = 0;
  // How the device's render thread is scheduled (audio_io::OutputStream::scheduling).
  virtual std::string scheduling() const = 0;
};

}  // namespace vz::playback
