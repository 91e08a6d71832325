// Real-time code: the caller input stream's data callbacks, one per accepted sample format. They run on
// the device layer's capture thread: no locks, no allocation, no system calls.
#include <algorithm>

#include "call_mixer/device_caller.h"
#include "platform/audio_io/sample_formats_rt.h"

namespace vz {

namespace {

// The format is fixed at compile time, so the sample loop has no format switch. F must be the
// format the stream is opened with, since the block's raw data is cast to its type.
template <audio_io::SampleFormat F>
audio_io::InputCallback make_callback(std::shared_ptr<CallerRateConverter> writer,
                                      std::shared_ptr<CaptureControl> control) {
  // The callback shares ownership of the converter and the control, so both live at least as long
  // as the stream that calls it.
  return [writer = std::move(writer), control = std::move(control)](const audio_io::InputBlock& block) {
    if (control->state() != CaptureState::Running) return;
    using T = typename CaptureFormat<F>::type;
    const T* data = static_cast<const T*>(block.data);
    // The limit of 1 is tighter than the converter's own 16, so a float input that overshoots to
    // 1.7 enters the filter as 1.0. block.samples counts single samples over all channels: 480
    // stereo frames are 960.
    writer->write_with([data](size_t i) { return std::clamp(CaptureFormat<F>::to_float(data[i]), -1.0f, 1.0f); },
                       block.samples, block.rate, block.channels);
  };
}

}  // namespace

std::optional<audio_io::InputCallback> caller_data_callback(audio_io::SampleFormat format,
                                                            std::shared_ptr<CallerRateConverter> writer,
                                                            std::shared_ptr<CaptureControl> control) {
  using S = audio_io::SampleFormat;
  // Only one case runs, so moving the pointers in each of them is fine.
  switch (format) {
    case S::I8:
      return make_callback<S::I8>(std::move(writer), std::move(control));
    case S::I16:
      return make_callback<S::I16>(std::move(writer), std::move(control));
    case S::I32:
      return make_callback<S::I32>(std::move(writer), std::move(control));
    case S::I64:
      return make_callback<S::I64>(std::move(writer), std::move(control));
    case S::U8:
      return make_callback<S::U8>(std::move(writer), std::move(control));
    case S::U16:
      return make_callback<S::U16>(std::move(writer), std::move(control));
    case S::U32:
      return make_callback<S::U32>(std::move(writer), std::move(control));
    case S::U64:
      return make_callback<S::U64>(std::move(writer), std::move(control));
    case S::F32:
      return make_callback<S::F32>(std::move(writer), std::move(control));
    case S::F64:
      return make_callback<S::F64>(std::move(writer), std::move(control));
    // No callback is made for this format, and run_device_caller_input then fails before it opens
    // a stream.
    case S::I24:
      break;
  }
  return std::nullopt;
}

}  // namespace vz
