// The media-analysis index with 500, 10,000 and 50,000 entries, each figure beside its goal and beside
// a reference measured in the same run (medians of interleaved rounds):
// - a lookup of 200 files (the batch the analysis queue asks for) against the stat of the same files;
// - a store of 10 analyses against a plain write (write, flush, rename) of the same bytes;
// - the whole file read and parsed again, as after a change behind the program's back (no goal: once a
//   session);
// - a folder of 200 new files analysed as the library's queue does it (one lookup for the lot, two
//   analyses at a time, the results stored in batches) with the index holding N entries, against the
//   same folder with an empty index.
// With --check the exit status says whether every figure met its goal; --sizes=500,10000 picks sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/figures.h"
#include "../support/plain_file.h"
#include "media/analysis.h"
#include "media/file_facts.h"
#include "media/media_index.h"
#include "support/wav.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vz::AudioAnalysis;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// An analysis as the file analysis makes it: 96 peaks, tags, loudness.
AudioAnalysis analysis_of(const std::string& path, int i) {
  AudioAnalysis a;
  a.path = path;
  a.fileName = fs::path(path).filename().string();
  a.title = "Песня номер " + std::to_string(i);
  a.artist = "Исполнитель " + std::to_string(i % 997);
  a.album = "Альбом " + std::to_string(i % 331);
  a.integratedLufs = -14.2 + (i % 50) * 0.1;
  a.truePeakDb = -1.1;
  a.bpm = 90 + uint32_t(i % 60);
  a.musicalKey = "A minor";
  a.camelotKey = "8A";
  a.keyConfidence = 0.71f;
  a.analysisVersion = 5;
  a.durationMs = 180000 + uint64_t(i);
  a.sampleRateHz = 44100;
  a.channels = 2;
  a.codec = "MP3";
  a.bitrateKbps = 320;
  a.peaks.resize(96);
  for (size_t k = 0; k < a.peaks.size(); ++k) a.peaks[k] = uint8_t((k * 37 + size_t(i)) % 256);
  a.audibleEndMs = a.durationMs;
  a.suggestedFadeOutMs = 2000;
  return a;
}

struct Library {
  fs::path dir;
  fs::path index;
  std::vector<std::string> paths;  // files with an entry each
};

// N small files and an index with an entry for each, written by the index itself.
Library make_library(const fs::path& top, size_t n) {
  Library lib;
  lib.dir = top / ("lib-" + std::to_string(n));
  lib.index = lib.dir / "data" / vz::media::kMediaIndexFileName;
  fs::create_directories(lib.dir / "music");
  std::vector<AudioAnalysis> all;
  for (size_t i = 0; i < n; ++i) {
    const std::string p = (lib.dir / "music" / ("Трек " + std::to_string(i) + ".mp3")).string();
    write_bytes(p, "audio " + std::to_string(i));
    lib.paths.push_back(p);
    all.push_back(analysis_of(p, int(i)));
  }
  if (auto r = vz::media::write_media_index(lib.index, all); !r) std::fprintf(stderr, "%s\n", r.error_text().c_str());
  return lib;
}

// Makes the next access read the file again, as a change behind the program's back would.
void touch_index(const fs::path& file, int round) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = 1700000000 + round;
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ::utimes(file.c_str(), tv);
}

double lookup_batch(const Library& lib, int round) {
  std::vector<std::string> batch;
  for (size_t i = 0; i < 200; ++i) batch.push_back(lib.paths[(size_t(round) * 7919 + i * 131) % lib.paths.size()]);
  const auto t = Clock::now();
  auto found = vz::media::lookup_media_index_file(lib.index, batch);
  const double ms = ms_since(t);
  if (found.size() != batch.size()) std::fprintf(stderr, "lookup found %zu of %zu\n", found.size(), batch.size());
  return ms;
}

double stat_batch(const Library& lib, int round) {
  const auto t = Clock::now();
  size_t n = 0;
  for (size_t i = 0; i < 200; ++i)
    n += vz::media::file_size_and_mtime(lib.paths[(size_t(round) * 7919 + i * 131) % lib.paths.size()]).has_value();
  const double ms = ms_since(t);
  if (n != 200) std::fprintf(stderr, "stat found %zu\n", n);
  return ms;
}

double store_batch(const Library& lib, int round) {
  std::vector<AudioAnalysis> batch;
  for (size_t i = 0; i < 10; ++i)
    batch.push_back(analysis_of(lib.paths[(size_t(round) * 104729 + i * 17) % lib.paths.size()], round));
  const auto t = Clock::now();
  auto r = vz::media::write_media_index(lib.index, batch);
  const double ms = ms_since(t);
  if (!r) std::fprintf(stderr, "store: %s\n", r.error_text().c_str());
  return ms;
}

double plain_write(const Library& lib) { return vz::bench::plain_write_ms(vz::bench::file_bytes(lib.index), lib.dir); }

double reload(const Library& lib, int round) {
  touch_index(lib.index, round);
  const auto t = Clock::now();
  auto found = vz::media::lookup_media_index_file(lib.index, {lib.paths.front()});
  return ms_since(t);
}

// The library queue's way with a new folder: one lookup for the first 200 waiting files, two analyses at
// a time, each result handed to a store that goes out a second after the first result waiting for it
// (or when the store before it answers), so one store is under way at a time.
double add_folder(const fs::path& index, const std::vector<std::string>& files, double* last_store_ms) {
  const auto t = Clock::now();
  (void)vz::media::lookup_media_index_file(index, files);
  std::mutex m;
  std::condition_variable cv;
  std::vector<AudioAnalysis> waiting;
  Clock::time_point first_waiting{};
  bool analysed = false;
  std::thread store([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return !waiting.empty() || analysed; });
      if (waiting.empty()) return;
      cv.wait_until(lock, first_waiting + std::chrono::seconds(1), [&] { return false; });
      auto batch = std::move(waiting);
      waiting.clear();
      lock.unlock();
      (void)vz::media::write_media_index(index, batch);
      lock.lock();
    }
  });
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      auto a = vz::media::analyze_audio_file(files[i]);
      if (!a) continue;
      std::lock_guard lock(m);
      if (waiting.empty()) first_waiting = Clock::now();
      waiting.push_back(std::move(*a));
      cv.notify_all();
    }
  };
  std::thread w1(worker), w2(worker);
  w1.join();
  w2.join();
  const double done = ms_since(t);
  {
    std::lock_guard lock(m);
    analysed = true;
  }
  cv.notify_all();
  store.join();
  *last_store_ms = ms_since(t);
  return done;
}

std::vector<size_t> sizes_from(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      std::vector<size_t> out;
      std::stringstream ss(argv[i] + 8);
      for (std::string s; std::getline(ss, s, ',');) out.push_back(std::stoul(s));
      return out;
    }
  return {500, 10000, 50000};
}

// The goals are set for an index of 50,000 entries: a smaller one says only how it went at its own size.
const char* verdict(size_t n, bool ok) {
  if (n >= 50000) return ok ? "met" : "NOT MET";
  return ok ? "within it at this size, 50000 not measured" : "over it at this size, 50000 not measured";
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<size_t> sizes = sizes_from(argc, argv);
  const bool check = has_flag(argc, argv, "--check");
  const int rounds = 7;
  const fs::path top = fs::temp_directory_path() / ("vz-index-bench-" + std::to_string(::getpid()));
  fs::create_directories(top);
  bool all_ok = true;
  auto line = [&](const char* what, size_t n, double figure, const char* ref_name, double ref, double goal,
                  const char* unit) {
    const bool ok = std::isfinite(figure) && (goal <= 0 || figure <= goal);
    if (goal > 0 && n >= 50000) all_ok = all_ok && ok;
    std::printf("%-34s %6zu entries: %9.2f %s  (%s %.2f %s, %.2fx)", what, n, figure, unit, ref_name, ref, unit,
                figure / ref);
    if (goal > 0)
      std::printf("  goal <= %.0f %s at 50000: %s\n", goal, unit, verdict(n, ok));
    else
      std::printf("\n");
  };

  // The folder: 200 files of 3 s.
  std::vector<std::string> folder;
  fs::create_directories(top / "folder");
  for (int i = 0; i < 200; ++i) {
    const fs::path p = top / "folder" / ("Новый трек " + std::to_string(i) + ".wav");
    vz::test::write_wav(p.string(), vz::test::tone(220 + i, 3.0, 44100, 2, 0.25f), 2, 44100);
    folder.push_back(p.string());
  }

  for (size_t n : sizes) {
    Library lib = make_library(top, n);
    std::error_code ec;
    std::printf("index of %zu entries: %.1f MB\n", n, double(fs::file_size(lib.index, ec)) / 1e6);
    std::vector<double> look, stats, store, plain, reads;
    for (int r = 0; r < rounds; ++r) {
      (void)lookup_batch(lib, r);  // in memory after the first
      stats.push_back(stat_batch(lib, r));
      look.push_back(lookup_batch(lib, r));
      plain.push_back(plain_write(lib));
      store.push_back(store_batch(lib, r));
      if (r < 3) reads.push_back(reload(lib, r));
    }
    line("lookup of 200 files", n, vz::bench::median_of(look), "stat of the files", vz::bench::median_of(stats), 50,
         "ms");
    line("store of 10 analyses", n, vz::bench::median_of(store), "plain write of the file", vz::bench::median_of(plain),
         200, "ms");
    line("read after a change behind it", n, vz::bench::median_of(reads), "plain write of the file",
         vz::bench::median_of(plain), 0, "ms");

    // The folder against an empty index and against this one, interleaved; the folder's entries are
    // taken out of the full index again before each round by a fresh copy of it.
    const fs::path full_copy = lib.dir / "full.json";
    fs::copy_file(lib.index, full_copy, fs::copy_options::overwrite_existing);
    std::vector<double> empty_runs, full_runs, empty_store, full_store;
    for (int r = 0; r < 3; ++r) {
      const fs::path empty_index = top / ("empty-" + std::to_string(n) + "-" + std::to_string(r)) / "index.json";
      double s = 0;
      empty_runs.push_back(add_folder(empty_index, folder, &s));
      empty_store.push_back(s);
      fs::copy_file(full_copy, lib.index, fs::copy_options::overwrite_existing);
      // In the studio the index is in memory by the time a folder is added.
      (void)vz::media::lookup_media_index_file(lib.index, {lib.paths.front()});
      full_runs.push_back(add_folder(lib.index, folder, &s));
      full_store.push_back(s);
    }
    const double e = vz::bench::median_of(empty_runs), f = vz::bench::median_of(full_runs);
    const bool ok = f / e <= 1.5;
    if (n >= 50000) all_ok = all_ok && ok;
    std::printf(
        "%-34s %6zu entries: %9.0f ms  (empty index %.0f ms, %.2fx; last store %.0f ms against %.0f ms)"
        "  goal <= 1.50x at 50000: %s\n",
        "200-file folder analysed", n, f, e, f / e, vz::bench::median_of(full_store), vz::bench::median_of(empty_store),
        verdict(n, ok));
    fs::remove_all(lib.dir);
    std::fflush(stdout);
  }
  fs::remove_all(top);
  const bool goal_size = std::any_of(sizes.begin(), sizes.end(), [](size_t n) { return n >= 50000; });
  std::printf("%s\n", !goal_size ? "GOALS NOT MEASURED (no size of 50000)" : all_ok ? "GOALS MET" : "GOALS NOT MET");
  return check && !all_ok ? 1 : 0;
}
