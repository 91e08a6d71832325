// The audio device layer: device lists and output/input streams over PulseAudio, or over the null backend
// (null_backend.h) when a test selects it. Devices are named by their description (the friendly name);
// each stream runs its callbacks on a thread of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz::audio_io {

// Sample formats in the layer's order. PulseAudio devices report U8, I16, I24, I32 or F32.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };
const char* format_name(SampleFormat f);
size_t bytes_per_sample(SampleFormat f);  // I24: 3 (packed)

struct StreamConfig {
  uint32_t rate = 44100;
  uint16_t channels = 2;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

enum class Direction { Output, Input };

struct DeviceInfo {
  std::string name;         // the description, the name the studio shows and selects by
  std::string id;           // the backend's own identifier (a PulseAudio sink or source name)
  bool is_default = false;  // the backend's default device of that direction
  StreamConfig default_config;
};

// Failures of the device layer; what() is the layer's reason.
struct DeviceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Devices of one direction in the backend's order (monitor sources are not inputs). Throws DeviceError.
std::vector<DeviceInfo> list_devices(Direction direction);
// The default device of that direction, if the backend has one. Throws DeviceError.
std::optional<DeviceInfo> default_device(Direction direction);

// Render callback of an output stream: fill `frames` interleaved float frames in the stream's channel count
// (the layer converts them to the device's format). The buffer arrives zeroed. Runs on the stream's
// thread: real-time rules apply.
using RenderCallback = std::function<void(float* out, size_t frames)>;
// A block of captured samples in the stream's format, interleaved (little-endian; I24 packed in three
// bytes, so read it through `data` rather than as<>()).
struct InputBlock {
  SampleFormat format;
  uint16_t channels;
  uint32_t rate;
  const void* data;
  size_t samples;  // count of samples (not frames, not bytes)
  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};
using InputCallback = std::function<void(const InputBlock& block)>;
// Called once when the stream fails or its device goes away, with the layer's reason; from the stream's
// own thread, outside the data callbacks. Closing a stream waits for that thread, so the callback must
// not wait for a lock that is held while a stream is closed (set a flag, or try a lock).
using ErrorCallback = std::function<void(const std::string& reason)>;

class OutputStream {
 public:
  // Opens a stream on the device whose name equals `device_name` exactly, or on the default output when
  // absent (a default stream follows the system's default device). `config` absent: the device's own
  // default configuration. The stream is created playing. Throws DeviceError.
  static std::unique_ptr<OutputStream> open(const std::optional<std::string>& device_name,
                                            const std::optional<StreamConfig>& config, RenderCallback render,
                                            ErrorCallback on_error = {});
  virtual ~OutputStream() = default;  // stops the stream and joins its thread
  virtual StreamConfig config() const = 0;
  virtual std::string device_name() const = 0;
  // True once the stream failed or its device was removed.
  virtual bool failed() const = 0;
  // How the stream's render thread is scheduled, for the logs ("SCHED_FIFO priority 4", or normal
  // priority and why real-time scheduling was refused).
  virtual std::string scheduling() const { return "normal priority"; }
};

class InputStream {
 public:
  // Opens a capture stream on the named input (or the default one). Blocks arrive in `config`'s format
  // (absent: the device's default configuration). Created running. Throws DeviceError.
  static std::unique_ptr<InputStream> open(const std::optional<std::string>& device_name,
                                           const std::optional<StreamConfig>& config, InputCallback on_data,
                                           ErrorCallback on_error = {});
  virtual ~InputStream() = default;
  virtual StreamConfig config() const = 0;
  virtual std::string device_name() const = 0;
  virtual bool failed() const = 0;
};

// Converts floats to a device format with the full-scale rule: multiply by 2^(bits−1), clamp to the
// format's range, truncate toward zero; unsigned formats add 2^(bits−1); F64 widens. Real-time safe.
void float_to_format(const float* in, size_t samples, SampleFormat format, void* out);

}  // namespace vz::audio_io
