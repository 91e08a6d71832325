// Linear peak levels to the bytes the user interface draws waveforms from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vz {

// One value per chunk of `chunk` peaks: the larger of the chunk's first two (NaN never wins).
std::vector<float> waveform_peaks(const std::vector<float>& peaks, size_t chunk);
// One byte per peak: round(peak × 100), halves away from zero, clamped to 0..255; NaN gives 0.
std::vector<uint8_t> pack_waveform_peaks(const std::vector<float>& peaks);
// Bytes of buckets first..end−1 out of `buckets` over the peaks; every bucket holds at least one
// peak; its byte is its largest peak packed as above.
std::vector<uint8_t> collect_waveform_bytes(const std::vector<float>& peaks, size_t first, size_t end, size_t buckets);

}  // namespace vz
