// Real-time code: ClipEnvelope::read runs on the preview output's render thread (no locks, no allocation, no
// system calls there); only the factory at the end runs on a control thread.
#include <algorithm>

#include "audio/clip_envelope.h"

namespace vz {

// The lower of the two ramps wins, so fades that overlap meet in a peak below 1 instead of
// multiplying. With length 1000, fade-in 200 and fade-out 400, p = 100 gives min(0.5, 2.25) = 0.5,
// and p = 900 gives min(4.5, 0.25) = 0.25. A zero fade counts as 1, which keeps the division away
// from zero.
float clip_envelope_at(double p, const ClipEnvelopeParams& c) {
  if (p >= static_cast<double>(c.clip_length_ms)) return 0.0f;
  double a = c.fade_in_ms == 0 ? 1.0 : p / static_cast<double>(c.fade_in_ms);
  double b =
      c.fade_out_ms == 0 ? 1.0 : (static_cast<double>(c.clip_length_ms) - p) / static_cast<double>(c.fade_out_ms);
  return static_cast<float>(std::clamp(std::min(a, b), 0.0, 1.0));
}

namespace {

class ClipEnvelope final : public playback::Source {
 public:
  // inner must not be null. inner_ is declared before channels_ and rate_ because their
  // initialisers read it.
  ClipEnvelope(playback::SourcePtr inner, const ClipEnvelopeParams& params)
      : inner_(std::move(inner)), params_(params), channels_(inner_->channels()), rate_(inner_->sample_rate()) {}

  uint16_t channels() const override { return channels_; }
  uint32_t sample_rate() const override { return rate_; }
  bool exhausted() const override { return inner_->exhausted(); }
  std::optional<playback::Nanos> total_duration() const override { return inner_->total_duration(); }
  // Position comes from samples_emitted_ alone, which a jump in the inner source would not move.
  playback::SeekStatus seek(playback::Nanos) override {
    return playback::SeekStatus::failed("ClipEnvelope cannot seek");
  }
  void release() override { inner_->release(); }

  size_t read(float* out, size_t frames) override {
    size_t got = inner_->read(out, frames);
    const uint16_t ch = std::max<uint16_t>(channels_, 1);
    const double rate = static_cast<double>(std::max<uint32_t>(rate_, 1));
    for (size_t f = 0; f < got; ++f) {
      // Position of this frame inside the clip, in milliseconds.
      double p =
          static_cast<double>(params_.clip_offset_ms) + static_cast<double>(samples_emitted_ / ch) * 1000.0 / rate;
      // p is recomputed from the running count, so rounding does not build up: offset 500, 88200
      // stereo samples at 44100 Hz give 1500 ms.
      float factor = params_.gain * clip_envelope_at(p, params_);
      for (uint16_t c = 0; c < channels_; ++c) out[f * channels_ + c] *= factor;
      // Advances by delivered frames only, so a short read leaves the envelope in step with the
      // sound.
      samples_emitted_ += channels_;
    }
    return got;
  }

 private:
  playback::SourcePtr inner_;
  ClipEnvelopeParams params_;
  uint64_t samples_emitted_ = 0;
  uint16_t channels_;
  uint32_t rate_;
};

}  // namespace

playback::SourcePtr clip_envelope(playback::SourcePtr inner, const ClipEnvelopeParams& params) {
  return std::make_unique<ClipEnvelope>(std::move(inner), params);
}

}  // namespace vz
