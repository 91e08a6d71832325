/*
 * Computes the windowed-sinc table one phase at a time, then divides each phase by its own sum.
 */
#include "microphone/filter_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz {

std::unique_ptr<FilterBank> build_microphone_fir(uint32_t input_rate) {
  auto bank = std::make_unique<FilterBank>();
  const double pi = std::numbers::pi;
  // An input of 48,000 Hz gives 0.9 * 0.91875, about 0.827; 44,100 Hz or less gives 0.9.
  const double c = 0.9 * std::min(1.0, 44100.0 / static_cast<double>(input_rate));
  for (size_t p = 0; p < kFilterPhases; ++p) {
    auto& phase = (*bank)[p];
    for (size_t j = 0; j < kFilterTaps; ++j) {
      // Each phase moves the centre by 1/256 sample.
      const double x = (static_cast<double>(j) - 31.5 - static_cast<double>(p) / 256.0) * pi * c;
      // At p = 128, j = 32 x is zero, where sin(x) / x would be 0 / 0.
      const double s = std::fabs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
      const double w = 0.42 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / 63.0) +
                       0.08 * std::cos(4.0 * pi * static_cast<double>(j) / 63.0);
      phase[j] = static_cast<float>(s * c * w);
    }
    double sum = 0.0;
    for (float t : phase) sum += t;
    const float norm = static_cast<float>(sum);
    for (float& t : phase) t /= norm;
  }
  return bank;
}

}  // namespace vz
