/*
 * Measures interleaved float audio with loops that keep no state between calls: level, pitch, the
 * strength of one frequency, the timing of an envelope and runs of exact zeros. The stereo tone
 * measurements take channel 0 out first and work on mono, so each window of tone_amplitudes passes
 * through tone_amplitude, channel and tone_power. without_gaps depends on gaps for ranges that are
 * in order and do not overlap, and joins what lies between them. Positions are frame indices, not
 * offsets into the interleaved samples.
 */
#include "support/signal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace vz::test {

std::vector<float> channel(const std::vector<float>& x, unsigned channels, unsigned which, size_t first, size_t count) {
  std::vector<float> out;
  size_t frames = x.size() / channels;
  // The "to the end" value is tested before the addition because it would wrap: with first = 10
  // the sum would be 9 and the result empty.
  size_t end = count == static_cast<size_t>(-1) ? frames : std::min(frames, first + count);
  for (size_t f = first; f < end; ++f) out.push_back(x[f * channels + which]);
  return out;
}

double rms(const std::vector<float>& m) {
  if (m.empty()) return 0;
  double s = 0;
  for (float v : m) s += static_cast<double>(v) * v;
  return std::sqrt(s / static_cast<double>(m.size()));
}

double peak(const std::vector<float>& m) {
  double p = 0;
  for (float v : m) p = std::max(p, static_cast<double>(std::fabs(v)));
  return p;
}

// Counts whole periods between the first and the last upward crossing, so partial periods at the
// ends do not matter. Crossings at samples 100 to 1100 with ten after the first give 10 * 44100 /
// 1000 = 441 Hz.
double zero_cross_frequency(const std::vector<float>& m, unsigned rate) {
  size_t first = std::string::npos, last = 0, crossings = 0;
  for (size_t i = 1; i < m.size(); ++i) {
    if (m[i - 1] < 0 && m[i] >= 0) {
      if (first == std::string::npos)
        first = i;
      else
        ++crossings;
      last = i;
    }
  }
  // One crossing alone spans no period, and first equals last, so this also prevents a division by
  // zero.
  if (crossings == 0) return 0;
  return static_cast<double>(crossings) * rate / static_cast<double>(last - first);
}

double tone_power(const std::vector<float>& m, unsigned rate, double frequency) {
  if (m.empty()) return 0;
  const double w = 2.0 * M_PI * frequency / rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : m) {
    double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double p = s1 * s1 + s2 * s2 - k * s1 * s2;
  double n = static_cast<double>(m.size());
  return p / (n * n);
}

size_t first_above(const std::vector<float>& m, float threshold) {
  for (size_t i = 0; i < m.size(); ++i)
    if (std::fabs(m[i]) >= threshold) return i;
  return std::string::npos;
}

double tone_amplitude(const std::vector<float>& stereo, unsigned rate, size_t from, size_t to, double frequency) {
  auto mono = channel(stereo, 2, 0, from, to - from);
  // tone_power gives A²/4, so twice its root is A: an amplitude of 0.5 has power 0.0625, root
  // 0.25.
  return 2 * std::sqrt(tone_power(mono, rate, frequency));
}

std::vector<double> tone_amplitudes(const std::vector<float>& stereo, unsigned rate, size_t from, size_t to,
                                    double frequency, size_t window, size_t step) {
  std::vector<double> out;
  // The step must not be zero or the loop never ends. For frames 0 to 1000, window 400 and step
  // 300 the windows start at 0, 300 and 600.
  for (size_t i = from; i + window <= to; i += step)
    out.push_back(tone_amplitude(stereo, rate, i, i + window, frequency));
  return out;
}

std::pair<long, long> crossings_10_90(const std::vector<double>& envelope, double a, double b) {
  const double p10 = a + 0.1 * (b - a), p90 = a + 0.9 * (b - a);
  long i10 = -1, i90 = -1;
  for (size_t i = 0; i < envelope.size(); ++i) {
    // The comparison turns round for a falling move. From 1 to 0 the points are 0.9 and 0.1, so
    // the envelope 1, 0.8, 0.4, 0.05 gives windows 1 and 3.
    const bool past10 = b < a ? envelope[i] <= p10 : envelope[i] >= p10;
    const bool past90 = b < a ? envelope[i] <= p90 : envelope[i] >= p90;
    if (i10 < 0 && past10) i10 = static_cast<long>(i);
    if (i90 < 0 && past90) i90 = static_cast<long>(i);
  }
  return {i10, i90};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::pair<size_t, size_t>> gaps(const std::vector<float>& x, unsigned channels, size_t min_frames) {
  const size_t frames = x.size() / channels;
  auto silent = [&](size_t f) {
    for (unsigned c = 0; c < channels; ++c)
      if (x[f * channels + c] != 0.0f) return false;
    return true;
  };
  size_t first = 0, last = frames;
  while (first < frames && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t f = first; f < last;) {
    size_t run = f;
    while (run < last && silent(run)) ++run;
    if (run - f >= min_frames) out.emplace_back(f, run);
    // A frame with sound leaves run equal to f, so f + 1 keeps the loop moving. Mono 0 1 0 0 2 0
    // with min_frames 2 is trimmed to [1, 5) and yields the one gap [2, 4).
    f = std::max(run, f + 1);
  }
  return out;
}

std::vector<float> without_gaps(const std::vector<float>& x, unsigned channels, size_t min_frames, size_t* dropped) {
  std::vector<float> out;
  out.reserve(x.size());
  size_t from = 0, taken = 0;
  for (const auto& [gap_from, gap_to] : gaps(x, channels, min_frames)) {
    out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(from * channels),
               x.begin() + static_cast<std::ptrdiff_t>(gap_from * channels));
    taken += gap_to - gap_from;
    from = gap_to;
  }
  // The rest after the last gap, including silence at the end; without gaps this copies the whole
  // input.
  out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(from * channels), x.end());
  if (dropped) *dropped = taken;
  return out;
}

}  // namespace vz::test
