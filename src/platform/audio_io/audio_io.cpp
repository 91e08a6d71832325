// Backend dispatch and sample format facts.
#include "platform/audio_io/backend.h"
#include "platform/audio_io/null_backend.h"

namespace vz::audio_io {

// Lower-case counterpart of the labels used in the microphone's texts; the switch has no default,
// so a compiler can warn about a format left out.
const char* format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::F64:
      return "f64";
  }
  return "?";
}

size_t bytes_per_sample(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    // Packed, without a padding byte: a stereo I24 frame takes 6 bytes, not 8.
    case SampleFormat::I24:
      return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  // Only for a value outside the enum; a caller that divides by the size must rule out 0.
  return 0;
}

// The backend is chosen anew on each call, and its exceptions pass through to the caller.
std::vector<DeviceInfo> list_devices(Direction direction) {
  return null_backend_active() ? detail::null_list(direction) : detail::pulse_list(direction);
}

std::optional<DeviceInfo> default_device(Direction direction) {
  // Lists the devices on every call and returns a copy of the first one flagged as default; an
  // empty list or one without a flag gives nullopt.
  for (auto& d : list_devices(direction))
    if (d.is_default) return d;
  return std::nullopt;
}

std::unique_ptr<OutputStream> OutputStream::open(const std::optional<std::string>& device_name,
                                                 const std::optional<StreamConfig>& config, RenderCallback render,
                                                 ErrorCallback on_error) {
  // Just one of the two branches runs, so each callback is moved only once.
  if (null_backend_active())
    return detail::null_open_output(device_name, config, std::move(render), std::move(on_error));
  return detail::pulse_open_output(device_name, config, std::move(render), std::move(on_error));
}

// Same dispatch as for output; an absent name or config is passed on as it is, for the backend to
// resolve.
std::unique_ptr<InputStream> InputStream::open(const std::optional<std::string>& device_name,
                                               const std::optional<StreamConfig>& config, InputCallback on_data,
                                               ErrorCallback on_error) {
  if (null_backend_active())
    return detail::null_open_input(device_name, config, std::move(on_data), std::move(on_error));
  return detail::pulse_open_input(device_name, config, std::move(on_data), std::move(on_error));
}

}  // namespace vz::audio_io
