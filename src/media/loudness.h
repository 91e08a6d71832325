// EBU R 128 integrated loudness and true peak of one decoding pass (libebur128).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <ebur128.h>

namespace vz::media {

class LoudnessMeter {
 public:
  // A meter for 1 or 2 channels; for any other channel count it stays absent and only drops samples.
  LoudnessMeter(uint32_t sample_rate, uint16_t channels);
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;
  ~LoudnessMeter();

  bool present() const { return state_ != nullptr; }
  // One interleaved sample; a sample that is not finite makes the meter absent for the rest of the file.
  void push(float x) {
    if (!state_) return;
    if (!std::isfinite(x)) {
      drop();
      return;
    }
    staging_.push_back(x);
    if (staging_.size() >= flush_at_) flush();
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
  ebur128_state* state_ = nullptr;
  unsigned channels_ = 1;
  size_t flush_at_ = 4096;
  std::vector<float> staging_;
};

}  // namespace vz::media
