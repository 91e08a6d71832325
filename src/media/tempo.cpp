/*
 * Finds the lag at which the rises of a level envelope best line up with themselves and turns that
 * lag into beats per minute. One pass derives the onsets and their energy, the sum of their
 * squares; the lag search then correlates the onsets, and its best sum must reach 12 % of that
 * energy to count as a beat.
 */
#include "media/tempo.h"

#include <algorithm>
#include <cmath>

namespace vz::media {

std::optional<uint32_t> estimate_tempo(const std::vector<float>& env, uint64_t block_ms) {
  const size_t n = env.size();
  if (block_ms == 0) return std::nullopt;
  if (n < 8000 / block_ms) return std::nullopt;

  // Onset strength in 32-bit floats: the rise above 85 % of the mean of the four values before.
  std::vector<float> onset(n);
  size_t strong = 0;
  float energy = 0.0f;
  for (size_t l = 0; l < n; ++l) {
    const size_t from = l >= 4 ? l - 4 : 0;
    float local = 0.0f;
    if (l > from) {
      float sum = 0.0f;
      for (size_t i = from; i < l; ++i) sum += env[i];
      local = 0.85f * (sum / float(l - from));
    }
    const float v = std::max(env[l] - local, 0.0f);
    onset[l] = v;
    if (v >= 0.04f) ++strong;
    energy += v * v;
  }
  if (strong < 8 || energy < 0.02f) return std::nullopt;

  const float b = float(block_ms);
  // With 10 ms blocks the lags run from round(60000 / 2100) = 29 to round(60000 / 550) = 109; a
  // best lag of 50 gives 60000 / 500 = 120.
  const uint64_t min_lag = std::max<uint64_t>(uint64_t(std::round(60000.0f / (210.0f * b))), 1);
  const uint64_t max_lag = std::max<uint64_t>(uint64_t(std::round(60000.0f / (55.0f * b))), min_lag);
  const uint64_t last_lag = std::min<uint64_t>(n / 2, max_lag);
  if (min_lag > last_lag) return std::nullopt;

  std::optional<uint64_t> best_lag;
  float best_r = 0.0f;
  for (uint64_t lag = min_lag; lag <= last_lag; ++lag) {
    float r = 0.0f;
    for (size_t i = 0; i + lag < n; ++i) r += onset[i] * onset[i + lag];
    // Strictly greater, so the shortest of equally good lags wins; without a positive sum best_lag
    // stays empty.
    if (r > best_r) {
      best_r = r;
      best_lag = lag;
    }
  }
  if (!best_lag) return std::nullopt;
  if (best_r / energy < 0.12f) return std::nullopt;
  const float bpm = std::round(60000.0f / (b * float(*best_lag)));
  if (!(bpm >= 55.0f && bpm <= 210.0f)) return std::nullopt;
  return uint32_t(bpm);
}

}  // namespace vz::media
