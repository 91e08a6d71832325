// Musical keys: estimation from decoded samples, key text from tags, and Camelot codes.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::media {

struct MusicalKey {
  std::string name;     // sharp note name, "m" for minor: "A#m"
  std::string camelot;  // "3A"
  bool operator==(const MusicalKey&) const = default;
};

struct KeyEstimate {
  MusicalKey key;
  float confidence = 0;  // three decimals, 0.35..0.95
};

MusicalKey musical_key_from_index(int pitch_class, bool minor);
// Camelot codes ("8A", "08a", "+8A") or note names with an accidental and a mode word ("Ebm", "F MAJ").
std::optional<MusicalKey> parse_musical_key(std::string_view text);
// Pearson correlation of the chroma with the profile rotated to `tonic`; 0 when either side is flat.
double profile_correlation(const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int tonic);

extern const std::array<double, 12> kMajorProfile;
extern const std::array<double, 12> kMinorProfile;

// Keeps a bounded, repeatable random sample of low-passed, decimated mono frames of one decoding pass.
class KeyCollector {
 public:
  static constexpr size_t kFrameLength = 4096;
  static constexpr size_t kReservoirFrames = 48;

  KeyCollector(uint32_t sample_rate, uint16_t channels);
  // One interleaved sample, in stream order.
  void push(float sample) {
    const float v = std::isfinite(sample) ? (sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample)) : 0.0f;
    sum_ += double(v);
    if (++count_ < channels_) return;
    push_mono(sum_ / double(channels_));
    sum_ = 0;
    count_ = 0;
  }
  double decimated_rate() const { return rate_; }
  uint32_t decimation() const { return decimation_; }
  // Consumes the collector.
  std::optional<KeyEstimate> estimate() &&;

 private:
  struct Biquad {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    double run(double x) {
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
  };
  void push_mono(double m);

  uint32_t channels_;
  double sum_ = 0;
  uint32_t count_ = 0;
  uint32_t decimation_;
  double rate_;
  uint32_t decimation_counter_ = 0;
  Biquad first_{}, second_{};
  std::vector<float> frame_;
  std::vector<std::vector<float>> reservoir_;
  uint64_t frames_seen_ = 0;
  uint64_t generator_ = 11400714819323198485ull;
};

}  // namespace vz::media
