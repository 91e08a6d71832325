/*
 * Gathers interleaved samples in staging_ and passes them on in batches of whole frames, first to
 * libebur128, then to the swresample oversampler, whose output raises true_peak_. finish() sends
 * the last batch before it drains the oversampler, since the drain marks the end of its input. A
 * failure in either library ends in drop(), which clears state_; callers test state_ after such a
 * step, and finish() then answers an empty Result.
 */
#include "media/loudness.h"

#include <ebur128.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace vz::media {

LoudnessMeter::LoudnessMeter(uint32_t sample_rate, uint16_t channels) : channels_(std::max<unsigned>(channels, 1)) {
  staging_.reserve(4096);
  flush_at_ = size_t(channels_) * 2048;
  if (channels != 1 && channels != 2) return;
  state_ = ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM);
  if (!state_) return;
  // Stereo at 48 kHz gets factor 4, so the list below holds 2 * (8192 + 256) = 16,896 floats. From
  // 192 kHz up the factor is 1, no oversampler is made, and finish() has only the sample peaks.
  factor_ = sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1;
  if (factor_ == 1) return;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, int(channels));
  if (swr_alloc_set_opts2(&oversampler_, &layout, AV_SAMPLE_FMT_FLT, int(sample_rate) * factor_, &layout,
                          AV_SAMPLE_FMT_FLT, int(sample_rate), 0, nullptr) < 0 ||
      swr_init(oversampler_) < 0) {
    drop();
    return;
  }
  oversampled_.resize(size_t(channels_) * (2048 * size_t(factor_) + 256));
}

LoudnessMeter::~LoudnessMeter() { drop(); }

void LoudnessMeter::drop() {
  if (state_) ebur128_destroy(&state_);
  state_ = nullptr;
  swr_free(&oversampler_);
  staging_.clear();
}

void LoudnessMeter::oversample(const float* frames, size_t count) {
  if (!oversampler_) return;
  // Null frames flush the filter; otherwise drains in rounds, so that output never overflows the list.
  const int room = int(oversampled_.size() / channels_);
  const auto* in = reinterpret_cast<const uint8_t*>(frames);
  int in_count = int(count);
  for (;;) {
    auto* out = reinterpret_cast<uint8_t*>(oversampled_.data());
    const int got = swr_convert(oversampler_, &out, room, frames ? &in : nullptr, in_count);
    if (got < 0) {
      drop();
      return;
    }
    // The highest over the channels is all that is answered.
    const float* v = oversampled_.data();
    float m = true_peak_;
    for (size_t i = 0; i < size_t(std::max(got, 0)) * channels_; ++i) {
      const float a = std::fabs(v[i]);
      m = a > m ? a : m;
    }
    true_peak_ = m;
    // Later rounds bring no new input; they fetch output still buffered, until one fills less than
    // the room.
    in_count = 0;
    if (got < room) return;
  }
}

void LoudnessMeter::flush() {
  const size_t frames = staging_.size() / channels_;
  if (!state_) {
    staging_.clear();
    return;
  }
  if (frames > 0 && ebur128_add_frames_float(state_, staging_.data(), frames) != EBUR128_SUCCESS) {
    drop();
    return;
  }
  if (frames > 0) oversample(staging_.data(), frames);
  // If the oversampler failed, drop() has already emptied staging_, and the erase below would run
  // past its end.
  if (!state_) return;
  staging_.erase(staging_.begin(), staging_.begin() + std::ptrdiff_t(frames * channels_));
}

LoudnessMeter::Result LoudnessMeter::finish() {
  flush();
  Result r;
  if (!state_) return r;
  oversample(nullptr, 0);  // the samples still inside the oversampling filter
  if (!state_) return r;
  double global = 0;
  // Silence measures as minus infinity, which leaves the field empty.
  if (ebur128_loudness_global(state_, &global) == EBUR128_SUCCESS && std::isfinite(global)) r.integrated_lufs = global;
  double highest = double(true_peak_);
  for (unsigned c = 0; c < channels_; ++c) {
    double sp = NAN;
    if (ebur128_sample_peak(state_, c, &sp) != EBUR128_SUCCESS) sp = NAN;
    if (!std::isnan(sp) && sp > highest) highest = sp;  // a value that is not a number never wins
  }
  // A peak of 1.0 gives 0 dB and 0.5 about -6.02 dB; 0 has no logarithm and leaves the field
  // empty.
  if (highest > 0 && std::isfinite(highest)) r.true_peak_db = 20 * std::log10(highest);
  return r;
}

}  // namespace vz::media
