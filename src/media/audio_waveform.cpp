/*
 * Reduces a decoded audio file to a bounded list of peak levels and a duration. Samples stream
 * from the decoder through a callback that keeps one running maximum per block, and the peaks
 * become bytes once decoding has ended.
 */
#include "media/audio_waveform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/waveform.h"
#include "media/audio_stream.h"
#include "media/ffmpeg_input.h"

namespace vz::media {

Result<WaveformData> compute_audio_waveform(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return fail("Не удалось открыть файл: " + fd.error_text());
  auto opened = AudioStream::open(*fd);
  if (!opened.ok()) return fail("Не удалось декодировать файл: " + opened.error_text());
  AudioStream& stream = **opened;
  const uint64_t samples_per_second = uint64_t(stream.sample_rate()) * stream.channels();
  // A block starts as 10 ms of interleaved samples, for example 882 at 44,100 Hz stereo.
  uint64_t block = std::max<uint64_t>(samples_per_second / 100, 1);

  // The list of block maxima halves (and the blocks double) whenever it reaches 65,536 entries, so memory
  // stays bounded for any length.
  constexpr size_t kMaxBlocks = 65536;
  std::vector<float> maxima;
  maxima.reserve(kMaxBlocks);
  float current = 0.0f;
  uint64_t in_block = 0, total = 0;
  stream.decode_all([&](std::span<const float> samples) {
    for (float x : samples) {
      ++total;
      const float level = std::isnan(x) ? 1.0f : std::fmin(std::fabs(x), 1.0f);
      if (level > current) current = level;
      if (++in_block < block) continue;
      maxima.push_back(current);
      current = 0.0f;
      in_block = 0;
      if (maxima.size() == kMaxBlocks) {
        // in_block is zero at this point, so no block straddles the change of length.
        maxima = waveform_peaks(maxima, 2);
        maxima.reserve(kMaxBlocks);
        block *= 2;
      }
    }
  });
  // A stream that ends inside a block still contributes that shorter block's peak.
  if (in_block > 0) maxima.push_back(current);
  WaveformData w;
  const size_t n = std::min(maxima.size(), kWaveformBytes);
  w.peaks = collect_waveform_bytes(maxima, 0, n, n);
  // total counts the samples of all channels together, so the divisor is the rate times the
  // channels.
  w.durationMs = total * 1000 / std::max<uint64_t>(samples_per_second, 1);
  return w;
}

}  // namespace vz::media
