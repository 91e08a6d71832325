// Reading a long M3U list against the least any reader of it must do: one stat per line to see that the
// named file exists, over the same lines, measured in the same run with the two interleaved. The list
// names 2,000 existing files in 20 folders below a list that lies deep in the file system, 150,000 lines
// in all.
// Prints the time ratio read_m3u / stat per line of the medians; with --max-ratio=X the exit status
// says whether it stayed below.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media_library/m3u_reader.h"
#include "../support/run_times.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr int kLines = 150000;  // about 6.5 MB, below the 8 MiB limit

struct Fixture {
  fs::path dir =
      fs::temp_directory_path() / ("vz-m3u-bench-" + std::to_string(getpid())) / "Музыка" / "Эфир" / "2024" / "Весна";
  fs::path list = dir / "air.m3u8";
  std::vector<std::string> lines;
  Fixture() {
    fs::create_directories(dir);
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = dir / ("Папка " + std::to_string(d)) / "Альбом";
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(folder / ("Трек " + std::to_string(f) + ".mp3")) << "x";
    }
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      const int d = i % kFolders, f = (i / kFolders) % kFilesPerFolder;
      lines.push_back("Папка " + std::to_string(d) + "/Альбом/Трек " + std::to_string(f) + ".mp3");
      text += lines.back() + "\n";
    }
    std::ofstream(list, std::ios::binary) << text;
  }
  ~Fixture() { fs::remove_all(fs::temp_directory_path() / ("vz-m3u-bench-" + std::to_string(getpid()))); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadM3u(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = vz::media_library::read_m3u(f.list.string());
    if (!r.ok() || r.value().size() != size_t(kLines)) {
      state.SkipWithError(r.ok() ? "files missing from the list" : r.error_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_StatPerLine(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& line : f.lines) {
      struct stat st {};
      if (::stat((f.dir / line).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++found;
    }
    if (found != size_t(kLines)) {
      state.SkipWithError("files missing");
      return;
    }
  }
}

BENCHMARK(BM_ReadM3u)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StatPerLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return vz::bench::run_ratio(argc, argv, "BM_ReadM3u", "BM_StatPerLine", "read_m3u/stat per line", "1.5",
                              ", " + std::to_string(kLines) + " lines");
}
