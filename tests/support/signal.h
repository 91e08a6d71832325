// Simple measurements of captured or decoded audio (interleaved floats).
#pragma once
#include <cstddef>
#include <utility>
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

// Amplitude of `frequency` (Goertzel) in channel 0 of interleaved stereo frames [from, to).
double tone_amplitude(const std::vector<float>& stereo, unsigned rate, size_t from, size_t to, double frequency);
// The amplitudes of `frequency` in windows of `window` frames, one every `step` frames, that fit in [from, to).
std::vector<double> tone_amplitudes(const std::vector<float>& stereo, unsigned rate, size_t from, size_t to,
                                    double frequency, size_t window, size_t step);
// The windows (indices into `envelope`) at which a move from level `a` to level `b` first passes its 10 %
// and its 90 % points; -1 for a point it never passes.
std::pair<long, long> crossings_10_90(const std::vector<double>& envelope, double a, double b);
// The middle value (the mean of the two middle ones for an even count); 0 when there is none.
double median(std::vector<double> values);

// Interleaved frames without the underrun blocks between the first and the last sound: runs of at least
// `min_frames` frames that are exactly zero in every channel. A sound server plays such a block while a
// client's stream has run dry and then plays the stream on where it stopped, so what remains is the stream
// as it was made. Silence before the first sound and after the last one stays. The number of frames taken
// out goes to `dropped` when given.
std::vector<float> without_gaps(const std::vector<float>& x, unsigned channels, size_t min_frames = 64,
                                size_t* dropped = nullptr);
// Where those underrun blocks are: [first, last) frame ranges, in order.
std::vector<std::pair<size_t, size_t>> gaps(const std::vector<float>& x, unsigned channels, size_t min_frames = 64);

}  // namespace vz::test
