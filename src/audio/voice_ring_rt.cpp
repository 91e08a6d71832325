// Real-time code: the writer's and the reader's steps of the voice ring. No locks, no allocation, no
// system calls. The writer publishes write_count after the sample (release); the reader publishes
// read_count after taking one (release), so neither ever touches a slot the other may be using.
#include "audio/voice_ring_rt.h"

#include <algorithm>
#include <cmath>

namespace vz {

void VoiceRing::push(float y) {
  const uint64_t w = write_count_.load(std::memory_order_relaxed);
  const uint64_t r = read_count_.load(std::memory_order_acquire);
  if (w - r > kCapacity - 1) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  samples_[w % kCapacity] = y;
  write_count_.store(w + 1, std::memory_order_release);
}

bool VoiceRingReader::at_rest() const {
  const VoiceRing& ring = *ring_;
  return ring.generation() == seen_generation_ && !ring.active() && gain_ == 0.0f && !std::signbit(gain_) &&
         !std::signbit(last_) && last_ * VoiceRing::kUnderrunDecay == last_ &&
         ring.write_count_.load(std::memory_order_acquire) == ring.read_count_.load(std::memory_order_relaxed);
}

float VoiceRingReader::read() {
  VoiceRing& ring = *ring_;
  const uint32_t generation = ring.generation();
  if (generation != seen_generation_) {
    // The microphone was restarted: drop the backlog and start over with pre-roll and fade-in.
    ring.read_count_.store(ring.write_count_.load(std::memory_order_acquire), std::memory_order_release);
    seen_generation_ = generation;
    gain_ = 0.0f;
    primed_ = false;
  }
  uint64_t w = ring.write_count_.load(std::memory_order_acquire);
  uint64_t r = ring.read_count_.load(std::memory_order_relaxed);
  float target = 0.0f;
  if (ring.active()) {
    if (!primed_) {
      if (w - r < VoiceRing::kPreRoll) return 0.0f;
      primed_ = true;
    }
    target = ring.gain();
  }
  if (gain_ < target)
    gain_ = std::min(target, gain_ + VoiceRing::kGainStep);
  else if (gain_ > target)
    gain_ = std::max(target, gain_ - VoiceRing::kGainStep);

  float v;
  if (r == w) {
    v = last_ * VoiceRing::kUnderrunDecay;
  } else {
    if (w - r > VoiceRing::kLatencyCap) {
      ring.dropped_.fetch_add(static_cast<uint32_t>(w - r - VoiceRing::kLatencyCap), std::memory_order_relaxed);
      r = w - VoiceRing::kLatencyCap;
    }
    v = ring.samples_[r % VoiceRing::kCapacity];
    ring.read_count_.store(r + 1, std::memory_order_release);
  }
  last_ = v;
  return v * gain_;
}

}  // namespace vz
