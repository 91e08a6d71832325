// Real-time code: the caller rate converter, which brings captured blocks of any rate from 8,000 to
// 384,000 Hz and any channel count to stereo 44,100 Hz frames in a caller's capture ring (a polyphase
// windowed-sinc filter bank, 128 phases × 48 taps). Called on the device layer's capture thread; its state
// sits behind a flag that is only ever tried, so it never waits. The bank is rebuilt inside the first
// block after a rate change, without allocation.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/capture_ring_rt.h"

namespace vz {

class CallerRateConverter {
 public:
  static constexpr size_t kPhases = 128;
  static constexpr size_t kTaps = 48;

  explicit CallerRateConverter(CaptureRingPtr ring) : ring_(std::move(ring)) {}
  // Interleaved float samples.
  void write(const float* samples, size_t count, uint32_t rate, uint16_t channels) {
    write_with([samples](size_t i) { return samples[i]; }, count, rate, channels);
  }
  // Samples fetched by `get(i)` (any sample format).
  template <class Get>
  void write_with(Get get, size_t count, uint32_t rate, uint16_t channels);

  const CaptureRingPtr& ring() const { return ring_; }
  float tap(size_t phase, size_t k) const { return bank_[phase][k]; }

 private:
  void rebuild(uint32_t rate);
  void push_frame(float left, float right);

  CaptureRingPtr ring_;
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::array<std::array<float, kTaps>, kPhases> bank_{};
  uint64_t accumulator_ = 0;
  size_t history_pos_ = 0;
  std::array<float, kTaps> history_left_{}, history_right_{};
  uint32_t input_rate_ = 0;
};

float caller_input_sample(float x);  // not finite → 0, clamped to [−16, 16]

template <class Get>
void CallerRateConverter::write_with(Get get, size_t count, uint32_t rate, uint16_t channels) {
  CaptureRing& ring = *ring_;
  if (!ring.active()) return;
  if (busy_.test_and_set(std::memory_order_acquire)) {
    ring.add_dropped(channels > 1 ? count / channels : count);
    return;
  }
  if (rate >= 8000 && rate <= 384000 && channels > 0) {
    if (rate != input_rate_) rebuild(rate);
    const size_t frames = count / channels;
    for (size_t f = 0; f < frames; ++f) {
      const float left = caller_input_sample(get(f * channels));
      const float right = channels > 1 ? caller_input_sample(get(f * channels + 1)) : left;
      history_left_[history_pos_] = left;
      history_right_[history_pos_] = right;
      accumulator_ += 44100;
      while (accumulator_ >= input_rate_) {
        accumulator_ -= input_rate_;
        size_t phase = static_cast<size_t>(accumulator_ * 128 / 44100);
        if (phase > 127) phase = 127;
        const auto& taps = bank_[phase];
        float ol = 0.0f, orr = 0.0f;
        for (size_t k = 0; k < kTaps; ++k) {
          const size_t h = (history_pos_ + kTaps - k) % kTaps;
          ol += taps[k] * history_left_[h];
          orr += taps[k] * history_right_[h];
        }
        push_frame(ol, orr);
      }
      history_pos_ = (history_pos_ + 1) % kTaps;
    }
  }
  busy_.clear(std::memory_order_release);
}

}  // namespace vz
