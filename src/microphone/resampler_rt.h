// Real-time code: the microphone resampler, run by the input stream's data callback. It turns every
// capture block (any accepted sample format, 1..32 channels, 8,000..192,000 Hz) into mono 44,100 Hz
// samples pushed into the voice ring, through the polyphase filter bank. No locks, no allocation: the
// bank is made before the stream starts.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/voice_ring_rt.h"
#include "microphone/filter_bank.h"

namespace vz {

class MicrophoneResampler {
 public:
  static constexpr uint64_t kOutputRate = 44100;

  MicrophoneResampler(std::unique_ptr<FilterBank> bank, std::shared_ptr<VoiceRing> ring, uint16_t channels,
                      uint32_t input_rate)
      : bank_(std::move(bank)), ring_(std::move(ring)), channels_(channels), input_rate_(input_rate) {
    history_.fill(0.0f);
  }

  // One capture block of `samples` interleaved samples of type T; `convert` gives a sample's float value.
  // A partial frame at the end is ignored; so is the whole block while the ring is inactive.
  template <class T, class Convert>
  void resample_capture_block(const T* data, size_t samples, Convert convert) {
    VoiceRing& ring = *ring_;
    if (!ring.active()) return;
    const size_t frames = samples / channels_;
    for (size_t f = 0; f < frames; ++f) {
      const T* frame = data + f * channels_;
      float x = clean(convert(frame[0]));
      if (channels_ >= 2) x = (x + clean(convert(frame[1]))) * 0.5f;
      history_[pos_] = x;
      accumulator_ += kOutputRate;
      while (accumulator_ >= input_rate_) {
        accumulator_ -= input_rate_;
        const size_t phase = static_cast<size_t>(std::min<uint64_t>(255, accumulator_ * 256 / kOutputRate));
        const auto& taps = (*bank_)[phase];
        float y = 0.0f;
        for (size_t k = 0; k < kFilterTaps; ++k) y += history_[(pos_ + kFilterTaps - k) % kFilterTaps] * taps[k];
        if (ring.active()) ring.push(y);
      }
      pos_ = (pos_ + 1) % kFilterTaps;
    }
  }

 private:
  // Not finite → silence; otherwise clamped to [−1, 1].
  static float clean(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
  }

  std::unique_ptr<FilterBank> bank_;
  std::shared_ptr<VoiceRing> ring_;
  std::array<float, kFilterTaps> history_;
  size_t pos_ = 0;
  uint64_t accumulator_ = 0;
  uint16_t channels_;
  uint64_t input_rate_;
};

}  // namespace vz
