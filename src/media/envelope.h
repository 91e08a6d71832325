// Level envelopes of a decoded file, the 96-value outline, and the audible range with suggested fades.
#pragma once

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace vz::media {

// Peak level per block of interleaved samples: min(|x|, 1.0), a sample that is not a number counting as 1.0.
class Envelope {
 public:
  explicit Envelope(uint64_t block_samples) : block_(block_samples ? block_samples : 1) {}
  void push(std::span<const float> samples) {
    size_t i = 0;
    while (i < samples.size()) {
      if (in_block_ == 0) values_.push_back(0.0f);
      const size_t take = size_t(std::min<uint64_t>(block_ - in_block_, samples.size() - i));
      float m = values_.back();
      for (size_t k = i; k < i + take; ++k) {
        float level = std::fabs(samples[k]);
        level = level <= 1.0f ? level : 1.0f;  // also a sample that is not a number
        m = level > m ? level : m;
      }
      values_.back() = m;
      i += take;
      in_block_ += take;
      if (in_block_ == block_) in_block_ = 0;
    }
  }
  const std::vector<float>& values() const { return values_; }

 private:
  uint64_t block_;
  uint64_t in_block_ = 0;
  std::vector<float> values_;
};

// Block lengths of a stream: interleaved samples per block and the block's length in milliseconds.
struct BlockSizes {
  uint64_t coarse = 1, coarse_ms = 1;  // 50 ms blocks
  uint64_t fine = 1, fine_ms = 1;      // 10 ms blocks
};
BlockSizes block_sizes(uint32_t sample_rate, uint16_t channels);

// 96 buckets of the fine envelope, each keeping its largest value, packed as bytes (× 100, rounded, 0..255).
std::vector<uint8_t> level_outline(const std::vector<float>& fine);

struct AudibleRange {
  uint64_t leading_silence_ms = 0;
  uint64_t trailing_silence_ms = 0;
  uint64_t audible_start_ms = 0;
  uint64_t audible_end_ms = 0;
  uint64_t fade_in_ms = 0;
  uint64_t fade_out_ms = 0;
  uint64_t overlap_ms = 0;
};
AudibleRange measure_audible_range(const std::vector<float>& coarse, uint64_t block_ms, uint64_t duration_ms);

}  // namespace vz::media
