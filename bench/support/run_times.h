// A console reporter that keeps every run's real time per iteration: the median of each benchmark's runs
// is robust to the odd run that a busy machine slows down or a lucky one speeds up.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Runs the benchmarks the command line names and prints the time ratio of the medians of `measured` over
// `reference`: "<label> time ratio: R (medians of N runs each<detail>; goal <= <goal>[, fails above X])".
// With --max-ratio=X (taken out of the arguments) the exit status says whether the ratio stayed within it.
inline int run_ratio(int argc, char** argv, const char* measured, const char* reference, const char* label,
                     const char* goal, const std::string& detail = "") {
  double max_ratio = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-ratio=", 12) == 0)
      max_ratio = std::atof(argv[i] + 12);
    else
      args.push_back(argv[i]);
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.times[measured].empty() || reporter.times[reference].empty()) {
    std::printf("ratio: unavailable (a benchmark did not run)\n");
    return 1;
  }
  const double ratio = reporter.median(measured) / reporter.median(reference);
  std::printf("%s time ratio: %.3f (medians of %zu runs each%s; goal <= %s", label, ratio,
              reporter.times[measured].size(), detail.c_str(), goal);
  if (max_ratio > 0) std::printf(", fails above %.2f", max_ratio);
  std::printf(")\n");
  return max_ratio <= 0 || ratio <= max_ratio ? 0 : 1;
}

}  // namespace vz::bench
