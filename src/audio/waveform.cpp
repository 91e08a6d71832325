/*
 * Reduces linear peak levels to fewer values and to bytes, with level 1.0 becoming 100 and
 * everything from 2.55 up sharing 255. Both byte-producing functions end in the same packing step,
 * so a given level yields the same byte either way.
 */
#include "audio/waveform.h"

#include <algorithm>
#include <cmath>

namespace vz {

namespace {
uint8_t pack_one(float v) {
  // NaN has to leave before the clamp, which would pass it through to an integer conversion that
  // is undefined for it.
  if (std::isnan(v)) return 0;
  float r = std::round(v * 100.0f);
  return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}
}  // namespace

std::vector<float> waveform_peaks(const std::vector<float>& peaks, size_t chunk) {
  std::vector<float> out;
  if (chunk == 0) return out;
  out.reserve((peaks.size() + chunk - 1) / chunk);
  for (size_t i = 0; i < peaks.size(); i += chunk) {
    float v = peaks[i];
    if (i + 1 < peaks.size() && chunk > 1) v = std::fmax(v, peaks[i + 1]);
    out.push_back(v);
  }
  return out;
}

std::vector<uint8_t> pack_waveform_peaks(const std::vector<float>& peaks) {
  std::vector<uint8_t> out;
  out.reserve(peaks.size());
  for (float p : peaks) out.push_back(pack_one(p));
  return out;
}

std::vector<uint8_t> collect_waveform_bytes(const std::vector<float>& peaks, size_t first, size_t end, size_t buckets) {
  std::vector<uint8_t> out;
  const size_t n = peaks.size();
  if (buckets == 0 || n == 0 || first >= end) return out;
  out.reserve(end - first);
  for (size_t k = first; k < end; ++k) {
    const size_t lo = static_cast<size_t>((static_cast<unsigned __int128>(k) * n) / buckets);
    const size_t hi_raw = static_cast<size_t>((static_cast<unsigned __int128>(k + 1) * n) / buckets);
    // With more buckets than peaks a range could come out empty, so lo + 1 forces one peak in: 2
    // peaks over 4 buckets use peaks 0, 0, 1, 1.
    const size_t hi = std::min(n, std::max(hi_raw, lo + 1));
    float v = 0.0f;
    for (size_t i = lo; i < hi; ++i)
      if (!std::isnan(peaks[i]) && peaks[i] > v) v = peaks[i];
    out.push_back(pack_one(v));
  }
  return out;
}

}  // namespace vz
