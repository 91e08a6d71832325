/*
 * Derives block lengths, a short outline and suggested fades from peak levels. The block lengths
 * set how samples are grouped into an envelope; the fine envelope feeds the outline. The range
 * measurement scans an envelope from both ends, first for the audible part and then for the
 * nearest loud block inside it.
 */
#include "media/envelope.h"

#include <algorithm>
#include <optional>

#include "audio/waveform.h"

namespace vz::media {

BlockSizes block_sizes(uint32_t sample_rate, uint16_t channels) {
  const uint64_t sr = sample_rate;
  const uint64_t ch = channels;
  const uint64_t frame_rate = sr * std::max<uint64_t>(ch, 1);
  BlockSizes b;
  // At 44,100 Hz stereo this is 88,200 / 20 = 4,410 samples; the minimum of 1 covers a zero rate
  // or channel count.
  b.coarse = std::max<uint64_t>(sr * ch / 20, 1);
  b.fine = std::max<uint64_t>(sr * ch / 100, 1);
  if (frame_rate > 0) {
    b.coarse_ms = std::max<uint64_t>(b.coarse * 1000 / frame_rate, 1);
    b.fine_ms = std::max<uint64_t>(b.fine * 1000 / frame_rate, 1);
  }
  return b;
}

std::vector<uint8_t> level_outline(const std::vector<float>& fine) {
  std::vector<float> buckets(96, 0.0f);
  const size_t n = fine.size();
  for (size_t i = 0; i < n; ++i) {
    // Spreads n blocks evenly: with n = 200, block 199 lands in bucket 95. With fewer than 96
    // blocks, some buckets stay at zero.
    const size_t b = std::min<size_t>(size_t(uint64_t(i) * 96 / n), 95);
    if (fine[i] > buckets[b]) buckets[b] = fine[i];  // NaN never wins
  }
  return pack_waveform_peaks(buckets);
}

AudibleRange measure_audible_range(const std::vector<float>& env, uint64_t block_ms, uint64_t duration_ms) {
  constexpr float kAudible = 0.008f;
  constexpr float kLoud = 0.125f;
  const size_t n = env.size();
  size_t s = 0;
  bool any = false;
  for (size_t i = 0; i < n; ++i)
    if (env[i] >= kAudible) {
      s = i;
      any = true;
      break;
    }
  // If no block is audible, s stays 0 and e stays at the last block, so the range is treated as
  // audible from end to end.
  size_t e = n == 0 ? 0 : n - 1;
  for (size_t i = n; i-- > 0;)
    if (env[i] >= kAudible) {
      e = i;
      break;
    }
  (void)any;
  uint64_t fade_in_span = 0;
  for (size_t o = s; o < n; ++o)
    if (env[o] >= kLoud) {
      fade_in_span = uint64_t(o - s) * block_ms;
      break;
    }
  // Stays empty when no block is loud, which leads to the same defaults as a very short fade.
  std::optional<uint64_t> fade_out_span;
  for (size_t q = std::min(e + 1, n); q-- > 0;)
    if (env[q] >= kLoud) {
      fade_out_span = uint64_t(e - q) * block_ms;
      break;
    }
  AudibleRange r;
  if (!fade_out_span || *fade_out_span < 350) {
    r.fade_out_ms = 700;
    r.overlap_ms = 900;
  } else {
    r.fade_out_ms = std::min<uint64_t>(*fade_out_span, 12000);
    // The overlap follows the fade but is held to 500..10,000 ms: a 400 ms fade overlaps by 500.
    r.overlap_ms = std::min<uint64_t>(std::max<uint64_t>(r.fade_out_ms, 500), 10000);
  }
  r.fade_in_ms = fade_in_span < 250 ? 120 : std::min<uint64_t>(fade_in_span, 12000);
  r.leading_silence_ms = std::min<uint64_t>(uint64_t(s) * block_ms, duration_ms);
  r.audible_start_ms = r.leading_silence_ms;
  // e is the last audible block, so its end is at e + 1. Both limits are at most duration_ms, so
  // the subtraction below cannot wrap.
  r.audible_end_ms = std::max(r.leading_silence_ms, std::min<uint64_t>(uint64_t(e + 1) * block_ms, duration_ms));
  r.trailing_silence_ms = duration_ms - r.audible_end_ms;
  return r;
}

}  // namespace vz::media
