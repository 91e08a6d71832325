#include "media/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace vz::media {

LoudnessMeter::LoudnessMeter(uint32_t sample_rate, uint16_t channels) : channels_(std::max<unsigned>(channels, 1)) {
  staging_.reserve(4096);
  flush_at_ = size_t(channels_) * 2048;
  if (channels != 1 && channels != 2) return;
  state_ = ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
}

LoudnessMeter::~LoudnessMeter() { drop(); }

void LoudnessMeter::drop() {
  if (state_) ebur128_destroy(&state_);
  state_ = nullptr;
  staging_.clear();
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
  staging_.erase(staging_.begin(), staging_.begin() + std::ptrdiff_t(frames * channels_));
}

LoudnessMeter::Result LoudnessMeter::finish() {
  flush();
  Result r;
  if (!state_) return r;
  double global = 0;
  if (ebur128_loudness_global(state_, &global) == EBUR128_SUCCESS && std::isfinite(global)) r.integrated_lufs = global;
  double highest = 0;
  for (unsigned c = 0; c < channels_; ++c) {
    double tp = NAN, sp = NAN;
    if (ebur128_true_peak(state_, c, &tp) != EBUR128_SUCCESS) tp = NAN;
    if (ebur128_sample_peak(state_, c, &sp) != EBUR128_SUCCESS) sp = NAN;
    const double v = std::fmax(tp, sp);  // a value that is not a number never wins
    if (!std::isnan(v) && v > highest) highest = v;
  }
  if (highest > 0 && std::isfinite(highest)) r.true_peak_db = 20 * std::log10(highest);
  return r;
}

}  // namespace vz::media
