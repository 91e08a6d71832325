/*
 * Estimates the key of decoded audio and converts keys between note names and Camelot codes. Mono
 * samples go through push_mono(), which low-passes them, keeps one in decimation_ and cuts the
 * result into frames, of which reservoir_ holds a random selection. estimate() turns those frames
 * into twelve pitch-class weights and correlates them with the major and minor profiles at each
 * tonic. It answers only when the best match is both strong and clearly ahead of the next. Pitch
 * classes run from 0 = C to 11 = B.
 */
#include "media/musical_key.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>
#include <numbers>

namespace vz::media {

// Krumhansl–Kessler probe-tone profiles, index 0 = the tonic.
const std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

namespace {

constexpr const char* kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// A fifth up (7 semitones) moves one step round the wheel, as 7 * 7 = 49 is 1 modulo 12. C major
// gives 7 % 12 + 1 = 8 (8B) and A minor 67 % 12 + 1 = 8 (8A), its relative.
int camelot_number(int pitch_class, bool minor) {
  return minor ? ((7 * pitch_class + 4) % 12) + 1 : ((7 * pitch_class + 7) % 12) + 1;
}

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes read as themselves.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = uint8_t(s[i]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  // A sequence that would pass the end of the text is read as one single byte, so `i` advances by
  // at least one and stays within the text.
  if (i + size_t(extra) >= s.size() + (extra ? 0 : 1)) extra = 0;
  char32_t cp = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : extra == 1 ? (b & 0x1F) : b;
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k) cp = (cp << 6) | (uint8_t(s[i++]) & 0x3F);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops every white space character (which also trims) and spells the sharp and flat signs as "#" and "b".
// Answers the joined text and the byte length of the trimmed text before joining.
std::pair<std::string, size_t> normalise_key_text(std::string_view text) {
  std::string joined;
  std::string trimmed;
  std::string pending_space;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t cp = next_code_point(text, i);
    if (is_unicode_space(cp)) {
      // Inner spaces wait here until a visible character follows, so trailing ones are not
      // counted: " A  min " gives "Amin" and length 6.
      if (!trimmed.empty()) pending_space.append(text.substr(start, i - start));
      continue;
    }
    std::string piece;
    if (cp == 0x266F)
      piece = "#";
    else if (cp == 0x266D)
      piece = "b";
    else
      piece = std::string(text.substr(start, i - start));
    trimmed += pending_space;
    pending_space.clear();
    trimmed += piece;
    joined += piece;
  }
  return {joined, trimmed.size()};
}

}  // namespace

MusicalKey musical_key_from_index(int pitch_class, bool minor) {
  // The second modulo brings negative input into range: -1 becomes 11, the note B.
  pitch_class = ((pitch_class % 12) + 12) % 12;
  return MusicalKey{std::string(kNotes[pitch_class]) + (minor ? "m" : ""),
                    std::to_string(camelot_number(pitch_class, minor)) + (minor ? "A" : "B")};
}

std::optional<MusicalKey> parse_musical_key(std::string_view text) {
  const auto [t, trimmed_length] = normalise_key_text(text);
  // A non-zero trimmed length also means that `t` is not empty, which t[0] below relies on.
  if (trimmed_length == 0 || trimmed_length > 32) return std::nullopt;
  // Only the Camelot test uses the upper-case copy; `t` keeps its case because "M" means major and
  // "m" minor.
  std::string u = t;
  for (char& ch : u)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');

  if (u.size() > 1 && (u.back() == 'A' || u.back() == 'B')) {
    std::string_view digits(u.data(), u.size() - 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    uint32_t number = 0;
    const bool all_digits =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (all_digits) {
      // Leading zeros pass; a number too large for 32 bits comes back as an error and is refused.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (ec == std::errc() && end == digits.data() + digits.size() && number >= 1 && number <= 12) {
        const bool minor = u.back() == 'A';
        for (int p = 0; p < 12; ++p)
          if (camelot_number(p, minor) == int(number)) return musical_key_from_index(p, minor);
      }
    }
  }

  const char first = t[0];
  static constexpr int kPitch[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  int pitch;
  if (first >= 'A' && first <= 'G')
    pitch = kPitch[first - 'A'];
  else if (first >= 'a' && first <= 'g')
    pitch = kPitch[first - 'a'];
  else
    return std::nullopt;
  std::string_view rest(t);
  rest.remove_prefix(1);
  if (!rest.empty()) {
    if (rest[0] == '#') {
      pitch += 1;
      rest.remove_prefix(1);
    } else if (rest[0] == 'b' || rest[0] == 'B') {
      // Eleven up equals one down modulo 12 without going negative: Cb is 0 + 11 = 11, the note B.
      pitch += 11;
      rest.remove_prefix(1);
    }
  }
  pitch %= 12;
  std::string mode(rest);
  if (mode.empty() || mode == "M") return musical_key_from_index(pitch, false);
  // Lower-casing has to come after the test for "M", which would otherwise read as minor.
  for (char& ch : mode)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  if (mode == "m" || mode == "min" || mode == "minor") return musical_key_from_index(pitch, true);
  if (mode == "maj" || mode == "major") return musical_key_from_index(pitch, false);
  return std::nullopt;
}

// Pearson correlation of the chroma with the profile turned so that its index 0 falls on `tonic`,
// which must be 0..11. With tonic 9 (A), chroma[0] (C) meets profile[3], the minor third. Input
// without variation answers 0 instead of dividing by zero.
double profile_correlation(const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int tonic) {
  double hm = 0, pm = 0;
  for (int i = 0; i < 12; ++i) {
    hm += chroma[size_t(i)];
    pm += profile[size_t(i)];
  }
  hm /= 12;
  pm /= 12;
  double num = 0, hh = 0, pp = 0;
  for (int i = 0; i < 12; ++i) {
    const double h = chroma[size_t(i)] - hm;
    const double p = profile[size_t((i - tonic + 12) % 12)] - pm;
    num += h * p;
    hh += h * h;
    pp += p * p;
  }
  if (!(hh > 0) || !(pp > 0)) return 0;
  return num / std::sqrt(hh * pp);
}

KeyCollector::KeyCollector(uint32_t sample_rate, uint16_t channels) : channels_(std::max<uint32_t>(channels, 1)) {
  const uint32_t rate = std::max<uint32_t>(sample_rate, 1);
  // Rounds up, so the reduced rate is at most 8,000 Hz: 44,100 Hz gives 6 and 7,350 Hz. The
  // low-pass below must cut what lies above half that rate, or it would fold back as false notes.
  decimation_ = std::max<uint32_t>((rate + 7999) / 8000, 1);
  rate_ = double(rate) / double(decimation_);
  const double fc = std::min(0.4 * rate_, 2800.0);
  const double w = 2 * std::numbers::pi * fc / double(rate);
  auto section = [w](double two_q) {
    const double alpha = std::sin(w) / two_q;
    const double a0 = 1 + alpha;
    Biquad b{};
    b.b0 = (1 - std::cos(w)) / 2 / a0;
    b.b2 = b.b0;
    b.b1 = (1 - std::cos(w)) / a0;
    b.a1 = -2 * std::cos(w) / a0;
    b.a2 = (1 - alpha) / a0;
    return b;
  };
  // Two second-order sections in series make a fourth-order Butterworth low-pass; each argument is
  // twice that section's Q.
  first_ = section(1.0823922);
  second_ = section(2.613126);
  frame_.reserve(kFrameLength);
}

void KeyCollector::push_mono(double m) {
  // The filter runs on each sample, including those the decimation skips, because its state
  // depends on them.
  const double y2 = second_.run(first_.run(m));
  if (++decimation_counter_ < decimation_) return;
  decimation_counter_ = 0;
  frame_.push_back(float(y2));
  if (frame_.size() < kFrameLength) return;
  ++frames_seen_;
  if (reservoir_.size() < kReservoirFrames) {
    reservoir_.push_back(std::move(frame_));
    frame_ = std::vector<float>();
    frame_.reserve(kFrameLength);
    return;
  }
  // Reservoir sampling: once the reservoir is full, the n-th frame enters with probability
  // kReservoirFrames / n, so early and late parts of the track have equal chances. The shift skips
  // the generator's low bits, which repeat with short periods.
  generator_ = generator_ * 6364136223846793005ull + 1442695040888963407ull;
  const uint64_t j = (generator_ >> 16) % frames_seen_;
  if (j < kReservoirFrames) std::swap(reservoir_[size_t(j)], frame_);
  frame_.clear();
}

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

// Orders doubles as IEEE totalOrder does.
int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<int64_t>(v);
  // Flips the lower 63 bits of negative values so that larger magnitudes sort lower; -0.0 becomes
  // -1, just below +0.0. Unlike `<`, this gives the sort a consistent order even with NaN.
  return bits ^ int64_t(uint64_t(bits >> 63) >> 1);
}

}  // namespace

std::optional<KeyEstimate> KeyCollector::estimate() && {
  const double X = rate_;
  if (X < 4000 || reservoir_.size() < 8) return std::nullopt;
  constexpr size_t N = kFrameLength;
  std::vector<double> window(N);
  for (size_t n = 0; n < N; ++n) window[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / 4095.0);
  // At X = 8000 the band is bins 33 to 1024. The limits 2 and 2046 leave room for the neighbours
  // lo - 1 and hi + 1 read below, which `bins` counts too.
  const size_t lo = std::max<size_t>(size_t(std::floor(266240.0 / X)), 2);
  const size_t hi = std::min<size_t>(size_t(std::ceil(8192000.0 / X)), 2046);
  const size_t bins = hi - lo + 3;

  double* in = fftw_alloc_real(N);
  fftw_complex* out = fftw_alloc_complex(N / 2 + 1);
  fftw_plan plan;
  {
    std::lock_guard lock(planner_mutex());
    // The plan is bound to these two arrays, so each frame is copied into `in` before it runs.
    plan = fftw_plan_dft_r2c_1d(int(N), in, out, FFTW_ESTIMATE);
  }
  std::vector<double> power(N / 2 + 1);
  std::array<double, 12> total{};
  double flatness_sum = 0;
  size_t used = 0;
  for (const auto& frame : reservoir_) {
    double sq = 0, peak = 0;
    for (float x : frame) {
      sq += double(x) * double(x);
      peak = std::max(peak, std::fabs(double(x)));
    }
    const double ms = sq / double(N);
    // Skips frames below about -70 dB mean power and those whose peak exceeds four times their
    // RMS. The first test also keeps zero out of the division.
    if (ms < 1e-7 || peak / std::sqrt(ms) > 4) continue;
    for (size_t n = 0; n < N; ++n) in[n] = double(frame[n]) * window[n];
    fftw_execute(plan);
    for (size_t k = 0; k <= N / 2; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    double energy = 0, log_sum = 0;
    for (size_t k = lo - 1; k <= hi + 1; ++k) {
      energy += power[k];
      log_sum += std::log(std::max(power[k], 1e-18));
    }
    if (energy < 1e-5) continue;
    // Geometric over arithmetic mean of the power: near 1 for noise, near 0 when a few tones
    // dominate.
    const double flatness = std::exp(log_sum / double(bins)) / (energy / double(bins));
    if (flatness > 0.25) continue;
    std::array<double, 12> h{};
    for (size_t k = lo; k <= hi; ++k) {
      const double p = power[k];
      if (!(p > power[k - 1] && p > power[k + 1] && p >= 0.002 * energy)) continue;
      const double a = std::log(std::max(power[k - 1], 1e-18));
      const double b = std::log(std::max(p, 1e-18));
      const double g = std::log(std::max(power[k + 1], 1e-18));
      const double d = a - 2 * b + g;
      // The top of a parabola through the three log powers places the peak between bins. For 0, 2,
      // 1 the offset is 0.5 * (0 - 1) / -3 = 0.17, towards the stronger neighbour.
      double delta = std::fabs(d) <= 1e-10 ? 0.0 : std::clamp(0.5 * (a - g) / d, -0.5, 0.5);
      const double f = (double(k) + delta) * X / double(N);
      // MIDI note scale: 440 Hz is 69, and 69 % 12 = 9 is A. 450 Hz lies 0.39 semitones off and
      // still counts; 452 Hz, at 0.47, does not.
      const double pitch = 12 * std::log2(f / 440) + 69;
      const double note = std::round(pitch);
      const double dev = std::fabs(pitch - note);
      if (dev > 0.4) continue;
      const int pc = int(((int64_t(note) % 12) + 12) % 12);
      h[size_t(pc)] += (1 - dev) * std::sqrt(p) / std::pow(f, 0.2);
    }
    double hs = 0;
    for (double v : h) hs += v;
    if (!(hs > 0)) continue;
    // Each frame is scaled to a sum of 1, so loud passages do not outweigh quiet ones.
    for (size_t i = 0; i < 12; ++i) total[i] += h[i] / hs;
    flatness_sum += flatness;
    ++used;
  }
  {
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan);
  }
  fftw_free(in);
  fftw_free(out);

  if (used < 8 || flatness_sum / double(used) > 0.25) return std::nullopt;
  double top = 0;
  for (double v : total) top = std::max(top, v);
  int strong = 0;
  for (double v : total) strong += v > 0.18 * top ? 1 : 0;
  if (strong < 3) return std::nullopt;

  struct Candidate {
    int tonic;
    bool minor;
    double r;
  };
  std::vector<Candidate> candidates;
  for (int t = 0; t < 12; ++t) {
    candidates.push_back({t, false, profile_correlation(total, kMajorProfile, t)});
    candidates.push_back({t, true, profile_correlation(total, kMinorProfile, t)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return total_order_key(a.r) > total_order_key(b.r); });
  const double best = candidates[0].r;
  const double second = candidates[1].r;
  // A tie has margin 0 and is refused here, so the order of equal candidates cannot decide the
  // key.
  if (best < 0.65 || best - second < 0.045) return std::nullopt;
  // With best 0.80 and second 0.71, the margin 0.09 / 0.15 = 0.6 gives confidence 0.48.
  const double confidence = std::min(best * std::min((best - second) / 0.15, 1.0), 0.95);
  if (confidence < 0.35) return std::nullopt;
  return KeyEstimate{musical_key_from_index(candidates[0].tonic, candidates[0].minor),
                     float(std::round(confidence * 1000) / 1000)};
}

}  // namespace vz::media
