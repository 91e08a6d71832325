// Real-time code: the caller rate converter's bank and frame output. No locks, no allocation.
#include "call_mixer/caller_rate_converter_rt.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz {

// A NaN let through would sit in the filter history and spoil the output for 48 input frames.
float caller_input_sample(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -16.0f, 16.0f);
}

void CallerRateConverter::rebuild(uint32_t rate) {
  input_rate_ = rate;
  accumulator_ = 0;
  history_pos_ = 0;
  history_left_.fill(0.0f);
  history_right_.fill(0.0f);
  // The cutoff is a share of the input's Nyquist frequency: 48,000 Hz gives 44100 / 48000 × 0.9 =
  // 0.826875, while 8,000 Hz is held at 0.9.
  const double fc = std::min(1.0, 44100.0 / rate) * 0.9;
  const double pi = std::numbers::pi;
  for (size_t p = 0; p < kPhases; ++p) {
    float sum = 0.0f;
    for (size_t i = 0; i < kTaps; ++i) {
      const double x = (static_cast<double>(i) - 23.5 - static_cast<double>(p) / 128.0) * pi * fc;
      // At phase 64 and tap 24 x is exactly 0, and sin(x) / x would be 0 / 0.
      const double s = std::fabs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
      const double w = 0.42 - 0.5 * std::cos(2.0 * pi * i / 47.0) + 0.08 * std::cos(4.0 * pi * i / 47.0);
      bank_[p][i] = static_cast<float>(s * fc * w);
      sum += bank_[p][i];
    }
    // Each phase's taps sum to 1, so a steady input keeps its level whichever phase is used.
    for (size_t i = 0; i < kTaps; ++i) bank_[p][i] /= sum;
  }
}

void CallerRateConverter::push_frame(float left, float right) {
  CaptureRing& ring = *ring_;
  if (!ring.active()) return;
  ring.push(left, right);  // a full ring counts the frame dropped
}

}  // namespace vz
