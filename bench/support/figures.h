// The figures the benchmarks print: the median of repeated runs with their spread, and a reporter that
// keeps every run's real time per iteration by benchmark name.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

namespace vz::bench {

struct Spread {
  double median, low, high;
};
// The middle value (the mean of the two middle ones for an even count) with the lowest and the highest;
// NaN for no values.
inline Spread spread_of(std::vector<double> v) {
  if (v.empty()) return {NAN, NAN, NAN};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}
inline double median_of(std::vector<double> v) { return spread_of(std::move(v)).median; }

}  // namespace vz::bench
