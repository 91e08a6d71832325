// Simple measurements of captured or decoded audio (interleaved floats).
#pragma once
#include <cstddef>
#include <vector>

namespace vz::test {

// One channel of interleaved frames [first, first + count).
std::vector<float> channel(const std::vector<float>& x, unsigned channels, unsigned which, size_t first = 0,
                           size_t count = static_cast<size_t>(-1));
double rms(const std::vector<float>& mono);
double peak(const std::vector<float>& mono);
// Frequency estimated from upward zero crossings (good for a clean tone).
double zero_cross_frequency(const std::vector<float>& mono, unsigned rate);
// Power of one frequency (Goertzel), normalised by the length: a clean sine of amplitude A gives A²/4.
double tone_power(const std::vector<float>& mono, unsigned rate, double frequency);
// Index of the first sample whose magnitude reaches `threshold`, or npos.
size_t first_above(const std::vector<float>& mono, float threshold);

}  // namespace vz::test
