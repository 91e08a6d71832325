// The microphone resampler's filter bank: 256 phases of a 64-tap Blackman-windowed sinc low-pass, cut
// at 0.9 of the lower Nyquist frequency of the input and of 44,100 Hz. Built once per input stream,
// never on an audio thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vz {

inline constexpr size_t kFilterPhases = 256;
inline constexpr size_t kFilterTaps = 64;
using FilterBank = std::array<std::array<float, kFilterTaps>, kFilterPhases>;

// Every phase has unit gain at 0 Hz. The rate is the input's, 8,000..192,000 Hz.
std::unique_ptr<FilterBank> build_microphone_fir(uint32_t input_rate);

}  // namespace vz
