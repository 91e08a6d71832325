#include "soak_audio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <utility>

namespace vz::soak {
namespace {

uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The Hann-windowed DFT of channel 0 at `hz` over [from, from + n), scaled so that a sine of amplitude A
// answers a value of magnitude A.
std::complex<double> dft(const MappedAudio& a, size_t from, size_t n, double hz) {
  const double w = 2 * M_PI * hz / a.rate();
  // A running phasor instead of sin/cos per sample.
  const std::complex<double> step = std::polar(1.0, -w);
  std::complex<double> turn = 1, sum = 0;
  double weights = 0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n);
    sum += hann * static_cast<double>(a.at(from + i)) * turn;
    weights += hann;
    turn *= step;
  }
  return weights > 0 ? sum * (2.0 / weights) : 0.0;
}

double db_of(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-10)); }

}  // namespace

MappedAudio MappedAudio::raw(const std::filesystem::path& file, unsigned channels, unsigned rate) {
  MappedAudio m;
  m.channels_ = channels;
  m.rate_ = rate;
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return m;
  struct stat st {};
  fstat(fd, &st);
  m.map_bytes_ = static_cast<size_t>(st.st_size);
  if (m.map_bytes_ > 0) {
    void* p = mmap(nullptr, m.map_bytes_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m.map_ = p;
      m.samples_ = static_cast<const int16_t*>(p);
      m.frames_ = m.map_bytes_ / (2 * channels);
    }
  }
  ::close(fd);
  return m;
}

MappedAudio MappedAudio::wav(const std::filesystem::path& file) {
  MappedAudio m = raw(file, 1, 44100);
  if (!m.map_ || m.map_bytes_ < 44) return MappedAudio{};
  const auto* b = static_cast<const unsigned char*>(m.map_);
  if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return MappedAudio{};
  for (size_t at = 12; at + 8 <= m.map_bytes_;) {
    const uint32_t size = u32(b + at + 4);
    if (std::memcmp(b + at, "fmt ", 4) == 0 && at + 24 <= m.map_bytes_) {
      m.channels_ = std::max(1, b[at + 10] | b[at + 11] << 8);
      m.rate_ = u32(b + at + 12);
    } else if (std::memcmp(b + at, "data", 4) == 0) {
      const size_t begin = at + 8;
      size_t bytes = m.map_bytes_ - begin;
      // A finished file says how long its data is; one whose writer died says 0 (or too much).
      if (size > 0 && size <= bytes) bytes = size;
      m.samples_ = reinterpret_cast<const int16_t*>(b + begin);
      m.frames_ = bytes / (2 * m.channels_);
      return m;
    }
    at += 8 + size + (size & 1);
  }
  return MappedAudio{};
}

MappedAudio::MappedAudio(MappedAudio&& o) noexcept { *this = std::move(o); }

MappedAudio& MappedAudio::operator=(MappedAudio&& o) noexcept {
  if (this != &o) {
    if (map_) munmap(map_, map_bytes_);
    map_ = std::exchange(o.map_, nullptr);
    map_bytes_ = std::exchange(o.map_bytes_, 0);
    samples_ = std::exchange(o.samples_, nullptr);
    frames_ = std::exchange(o.frames_, 0);
    channels_ = o.channels_;
    rate_ = o.rate_;
  }
  return *this;
}

MappedAudio::~MappedAudio() {
  if (map_) munmap(map_, map_bytes_);
}

double tone_db(const MappedAudio& a, size_t from, size_t count, double hz) {
  if (count == 0 || from + count > a.frames()) return -200;
  return db_of(std::abs(dft(a, from, count, hz)));
}

size_t onset(const MappedAudio& a, size_t from, size_t to, double hz, double db, double hold_s) {
  const size_t window = a.rate() / 100, hop = a.rate() / 400;
  const size_t hold = static_cast<size_t>(hold_s * a.rate());
  to = std::min(to, a.frames());
  for (size_t f = from; f + window + hold <= to; f += hop)
    // Two clicks `hold` apart reach any tone in windows this short; a tone that began is there all through
    // the hold as well, which a window the length of the hold tells apart from a click.
    if (tone_db(a, f, window, hz) >= db && tone_db(a, f + hold, window, hz) >= db - 6 &&
        (hold <= window || tone_db(a, f + window, hold - window, hz) >= db - 6)) {
      // The window that first reached the level ends inside the rise: step back to where it began.
      size_t g = f;
      while (g > from + a.rate() / 1000 && tone_db(a, g - a.rate() / 1000, window, hz) >= db) g -= a.rate() / 1000;
      return g + window / 2;
    }
  return npos;
}

std::vector<size_t> row_starts(const MappedAudio& a, const std::vector<RowTone>& rows, size_t from,
                               const Restart& restart, const std::vector<size_t>& earliest) {
  std::vector<size_t> began(rows.size(), npos);
  const bool killed = restart.kill_frame != npos;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The row played after the start began when the presenter pressed play, which may be sooner after the
    // start of the row before the kill than a row follows another in the list.
    if (killed && i == restart.row) from = restart.played_from;
    if (i < earliest.size() && earliest[i] != npos) from = std::max(from, earliest[i]);
    const size_t to = std::min(a.frames(), from + static_cast<size_t>((rows[i].seconds + 120) * a.rate()));
    const size_t at = onset(a, from, to, rows[i].hz, -30, 0.5);
    const bool before_restart = killed && (restart.row == npos || i < restart.row);
    if (at == npos) {
      if (before_restart || !killed) continue;  // cut off by the kill
      break;
    }
    if (before_restart && at > restart.kill_frame) continue;  // a row that never began before the kill
    began[i] = at;
    from = at + static_cast<size_t>(std::max(1.0, rows[i].seconds - 14) * a.rate());
  }
  return began;
}

std::vector<Gap> silent_gaps(const MappedAudio& a, size_t from, size_t to, double min_ms) {
  std::vector<Gap> out;
  const size_t window = a.rate() / 200;
  to = std::min(to, a.frames());
  std::deque<double> recent;  // the last 200 ms of window levels
  size_t run = 0, run_from = 0;
  for (size_t f = from; f + window <= to; f += window) {
    double energy = 0;
    for (size_t i = 0; i < window; ++i) energy += double(a.at(f + i)) * a.at(f + i);
    const double level = std::sqrt(energy / window);
    const double loudest = recent.empty() ? 0 : *std::max_element(recent.begin(), recent.end());
    const bool silent = loudest > 0.01 * M_SQRT1_2 && level < loudest * 0.05;
    if (silent) {
      if (run++ == 0) run_from = f;
    } else {
      if (run > 0) {
        const double ms = run * 1000.0 * window / a.rate();
        if (ms >= min_ms) out.push_back({double(run_from) / a.rate(), ms});
      }
      run = 0;
      // A silent stretch is judged against what was heard before it, not against itself.
      recent.push_back(level);
      if (recent.size() > 40) recent.pop_front();
    }
  }
  if (run > 0) {
    const double ms = run * 1000.0 * window / a.rate();
    if (ms >= min_ms) out.push_back({double(run_from) / a.rate(), ms});
  }
  return out;
}

std::vector<Jump> phase_jumps(const MappedAudio& a, size_t from, size_t to, double hz, double min_rad) {
  std::vector<Jump> out;
  const size_t n = a.rate() / 100;
  to = std::min(to, a.frames());
  const std::complex<double> advance = std::polar(1.0, 2 * M_PI * hz * n / a.rate());
  std::complex<double> before = 0;
  const double floor = std::pow(10.0, -50.0 / 20);
  for (size_t f = from; f + n <= to; f += n) {
    const auto x = dft(a, f, n, hz);
    if (std::abs(x) >= floor && std::abs(before) >= floor) {
      const double d = std::arg(x * std::conj(before * advance));
      if (std::abs(d) > min_rad) out.push_back({double(f) / a.rate(), d});
    }
    before = std::abs(x) >= floor ? x : 0;
  }
  return out;
}

}  // namespace vz::soak
