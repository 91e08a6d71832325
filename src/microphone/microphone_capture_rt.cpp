// Real-time code: the microphone's capture callbacks, one data callback per accepted sample format
// (the same steps, differing only in the sample type and its conversion).
#include "microphone/microphone_capture_rt.h"

#include <algorithm>
#include <cmath>

#include "platform/audio_io/sample_formats_rt.h"

namespace vz {

namespace {

using audio_io::SampleFormat;

// Builds the callback for one sample type. The format is fixed at compile time, so the loop over
// samples has no format switch.
template <SampleFormat F>
audio_io::InputCallback data_callback_for(const MicrophoneCaptureShared& shared,
                                          std::shared_ptr<MicrophoneResampler> resampler) {
  // The cells are captured as shared pointers of their own, so the callback does not depend on
  // `shared` outliving it.
  return [left_level = shared.left_level, right_level = shared.right_level,
          resampler = std::move(resampler)](const audio_io::InputBlock& block) {
    using T = typename CaptureFormat<F>::type;
    const T* data = static_cast<const T*>(block.data);
    // A block that reports zero channels is treated as mono, which avoids dividing by zero.
    const size_t channels = std::max<size_t>(1, block.channels);
    // `samples` counts all channels together: 960 samples in stereo are 480 frames.
    const size_t frames = block.samples / channels;
    float left = 0.0f, right = 0.0f;
    for (size_t f = 0; f < frames; ++f) {
      const T* frame = data + f * channels;
      const float a = std::fabs(CaptureFormat<F>::to_float(frame[0]));
      // Mono input shows the same level on both sides.
      const float b = channels >= 2 ? std::fabs(CaptureFormat<F>::to_float(frame[1])) : a;
      // A NaN compares false and never replaces the running peak.
      if (a > left) left = a;
      if (b > right) right = b;
    }
    // Peaks start from zero in each block, so the cells hold the latest block's level, capped at 1
    // because float input can exceed full scale.
    left_level->store(std::min(1.0f, left));
    right_level->store(std::min(1.0f, right));
    // The whole block goes on unmeasured channels included, in its own sample type with the
    // matching converter.
    resampler->resample_capture_block(data, block.samples, &CaptureFormat<F>::to_float);
  };
}

}  // namespace

std::optional<audio_io::InputCallback> microphone_data_callback(SampleFormat format,
                                                                const MicrophoneCaptureShared& shared,
                                                                std::unique_ptr<MicrophoneResampler> resampler) {
  // A lambda holding a unique_ptr cannot be copied; shared ownership keeps the callback copyable.
  std::shared_ptr<MicrophoneResampler> r = std::move(resampler);
  switch (format) {
    case SampleFormat::I8:
      return data_callback_for<SampleFormat::I8>(shared, r);
    case SampleFormat::I16:
      return data_callback_for<SampleFormat::I16>(shared, r);
    case SampleFormat::I32:
      return data_callback_for<SampleFormat::I32>(shared, r);
    case SampleFormat::I64:
      return data_callback_for<SampleFormat::I64>(shared, r);
    case SampleFormat::U8:
      return data_callback_for<SampleFormat::U8>(shared, r);
    case SampleFormat::U16:
      return data_callback_for<SampleFormat::U16>(shared, r);
    case SampleFormat::U32:
      return data_callback_for<SampleFormat::U32>(shared, r);
    case SampleFormat::U64:
      return data_callback_for<SampleFormat::U64>(shared, r);
    case SampleFormat::F32:
      return data_callback_for<SampleFormat::F32>(shared, r);
    case SampleFormat::F64:
      return data_callback_for<SampleFormat::F64>(shared, r);
    case SampleFormat::I24:
      return std::nullopt;
  }
  // Reached only by a value that is none of the listed formats.
  return std::nullopt;
}

audio_io::ErrorCallback microphone_error_callback(const MicrophoneCaptureShared& shared) {
  return [ring = shared.ring, slot = shared.error_slot](const std::string& reason) {
    // Done before the lock is tried, so the ring turns inactive even when the text cannot be
    // stored.
    ring->set_active(false);
    // If another thread holds the slot, this text is dropped without waiting. Otherwise it
    // replaces an earlier one.
    std::unique_lock held(slot->lock, std::try_to_lock);
    if (held.owns_lock()) slot->text = "Ошибка микрофона: " + reason;
  };
}

}  // namespace vz
