// The null backend: devices that exist only in this process, driven by a clock that tests control, so that
// everything above the device layer can be tested deterministically without a sound server.
// After use_null_backend() every call of audio_io.h sees only the null devices registered here.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_io/audio_io.h"

namespace vz::audio_io {

// Switches the process to the null backend (true) or back to PulseAudio (false).
void use_null_backend(bool on = true);
bool null_backend_active();

class NullOutputDevice {
 public:
  // Registers an output device with this name and default configuration.
  static std::shared_ptr<NullOutputDevice> add(const std::string& name, StreamConfig config = {},
                                               bool is_default = false);
  virtual ~NullOutputDevice() = default;
  virtual const std::string& name() const = 0;
  // True while a stream is open on the device.
  virtual bool has_stream() const = 0;
  // Runs the open stream's render callback for `frames` frames on the calling thread, now, in blocks of
  // at most `block` frames; returns the samples it rendered as floats (before format conversion).
  // Without an open stream it returns an empty vector.
  virtual std::vector<float> render(size_t frames, size_t block = 512) = 0;
  // Starts (speed > 0) or stops (0) a clock thread that renders continuously at `speed` times real time
  // (a very large speed: as fast as possible); rendered audio is discarded unless keep is true, in which
  // case take_rendered() hands it over.
  virtual void run_clock(double speed, bool keep = false) = 0;
  virtual std::vector<float> take_rendered() = 0;
  // Frames rendered so far by render() and the clock together.
  virtual uint64_t frames_rendered() const = 0;
  // Removes the device: it leaves the lists and an open stream fails with "device removed".
  virtual void remove() = 0;
};

class NullInputDevice {
 public:
  static std::shared_ptr<NullInputDevice> add(const std::string& name, StreamConfig config = {},
                                              bool is_default = false);
  virtual ~NullInputDevice() = default;
  virtual const std::string& name() const = 0;
  virtual bool has_stream() const = 0;
  // Delivers one block of raw samples in the stream's format to the open stream's callback, on the
  // calling thread. Returns false without an open stream.
  virtual bool push(const void* data, size_t samples) = 0;
  virtual void remove() = 0;
};

// Removes every null device.
void clear_null_devices();

}  // namespace vz::audio_io
