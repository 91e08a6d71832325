// Real-time code: the microphone test's voice gate and music ducking, pulled by the headphone output's
// render thread. No locks, no allocation, no system calls.
#include "microphone/local_sources_rt.h"

#include <algorithm>

namespace vz {

// The length is taken only when the target changes, so a new length during a ramp waits for the
// next change.
float SmoothRamp::step(float target, uint64_t length) {
  if (target != target_) {
    start_ = gain_;
    target_ = target;
    length_ = length;
    // Starts at 1, so the first frame already moves and frame `length` lands on the target.
    position_ = 1;
    started_ = true;
  } else {
    ++position_;
  }
  float t = 1.0f;
  // Before any change, or with length 0, t stays 1 and the gain equals the target at once.
  if (started_ && length_ > 0) t = std::min(1.0f, static_cast<float>(position_) / static_cast<float>(length_));
  gain_ = start_ + t * t * (target_ - start_) * (3.0f - 2.0f * t);
  return gain_;
}

size_t LocalVoice::read(float* out, size_t frames) {
  for (size_t f = 0; f < frames; ++f) {
    const float target = settings_->voice_active.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    // Read even while the gate is closed, so the reader keeps moving through the ring.
    const float v = reader_.read();
    const float gain = gate_.step(target, kGateFrames);
    const float y = std::clamp(v * gain, -1.0f, 1.0f);
    out[2 * f] = y;
    out[2 * f + 1] = y;
  }
  return frames;
}

size_t LocalMusic::read(float* out, size_t frames) {
  const size_t got = inner_->read(out, frames);
  const uint16_t ch = inner_->channels();
  const uint64_t rate = inner_->sample_rate();
  // Only delivered frames advance the ramp, one step per frame, so all channels share a gain.
  for (size_t f = 0; f < got; ++f) {
    const bool voice = settings_->voice_active.load(std::memory_order_relaxed);
    const float target = voice ? settings_->music_level.load(std::memory_order_relaxed) : 1.0f;
    const uint64_t ms = voice ? settings_->attack_ms.load(std::memory_order_relaxed)
                              : settings_->release_ms.load(std::memory_order_relaxed);
    // 200 ms at 44,100 Hz gives 8,820 frames.
    const float gain = ducking_.step(target, ms * rate / 1000);
    float* frame = out + f * ch;
    for (uint16_t c = 0; c < ch; ++c) frame[c] = std::clamp(frame[c], -1.0f, 1.0f) * gain;
  }
  return got;
}

}  // namespace vz
