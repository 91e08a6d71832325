// A console reporter that keeps every run's real time per iteration: the median of each benchmark's runs
// is robust to the odd run that a busy machine slows down or a lucky one speeds up.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "figures.h"

namespace vz::bench {

class RunTimes : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      times[r.run_name.function_name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) { return median_of(times[name]); }
};

}  // namespace vz::bench
