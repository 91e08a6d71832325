// EBU R 128 integrated loudness and true peak of one decoding pass: libebur128 measures the loudness and
// the sample peak; the true peak is the highest level of the signal oversampled by libswresample (four
// times below 96 kHz, twice below 192 kHz), as ffmpeg's own loudness filter does. libebur128's own
// true-peak mode costs more than a whole decode of the file.
#pragma once

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <span>
#include <optional>
#include <vector>

#include <ebur128.h>

struct SwrContext;

namespace vz::media {

class LoudnessMeter {
 public:
  // A meter for 1 or 2 channels; for any other channel count it stays absent and only drops samples.
  LoudnessMeter(uint32_t sample_rate, uint16_t channels);
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;
  ~LoudnessMeter();

  bool present() const { return state_ != nullptr; }
  // Interleaved samples in stream order; a sample that is not finite makes the meter absent for the rest
  // of the file.
  void push(std::span<const float> samples) {
    size_t i = 0;
    while (state_ && i < samples.size()) {
      const size_t take = std::min(flush_at_ - staging_.size(), samples.size() - i);
      for (size_t k = i; k < i + take; ++k)
        if (!std::isfinite(samples[k])) {
          drop();
          return;
        }
      staging_.insert(staging_.end(), samples.begin() + std::ptrdiff_t(i), samples.begin() + std::ptrdiff_t(i + take));
      i += take;
      if (staging_.size() >= flush_at_) flush();
    }
  }
  // Feeds the staged whole frames; the remainder (less than one frame) stays staged.
  void flush();

  struct Result {
    std::optional<double> integrated_lufs;
    std::optional<double> true_peak_db;
  };
  Result finish();

 private:
  void drop();
  void oversample(const float* frames, size_t count);
  ebur128_state* state_ = nullptr;
  SwrContext* oversampler_ = nullptr;
  int factor_ = 1;
  std::vector<float> oversampled_;
  float true_peak_ = 0.0f;  // over all channels
  unsigned channels_ = 1;
  size_t flush_at_ = 4096;
  std::vector<float> staging_;
};

}  // namespace vz::media
