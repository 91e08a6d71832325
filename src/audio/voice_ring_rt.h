// Real-time code: the voice ring, the lock-free road of the presenter's voice from a capture thread to
// a render thread, as mono samples at 44,100 Hz. One writer (the microphone's data callback) and one
// reader (a VoiceRingReader on the render thread of the output that plays the voice). Neither side
// locks, allocates or waits. The command side changes gain, active, dropped and generation.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vz {

class VoiceRing {
 public:
  static constexpr size_t kCapacity = 8192;
  static constexpr uint64_t kPreRoll = 882;          // 20 ms before a reader starts taking samples
  static constexpr uint64_t kLatencyCap = 3675;      // about 83 ms: a reader never lags further behind
  static constexpr float kGainStep = 1.0f / 441.0f;  // a full-scale gain change takes 10 ms
  static constexpr float kUnderrunDecay = 0.98f;

  VoiceRing() { samples_.fill(0.0f); }
  VoiceRing(const VoiceRing&) = delete;
  VoiceRing& operator=(const VoiceRing&) = delete;

  // Command side (and the input stream's error callback for set_active(false)).
  void set_gain(float g) { gain_.store(g, std::memory_order_relaxed); }
  float gain() const { return gain_.load(std::memory_order_relaxed); }
  void set_active(bool on) { active_.store(on, std::memory_order_release); }
  bool active() const { return active_.load(std::memory_order_acquire); }
  uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  void reset_dropped() { dropped_.store(0, std::memory_order_relaxed); }
  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
  void next_generation() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  // Samples waiting for the reader.
  uint64_t pending() const {
    return write_count_.load(std::memory_order_acquire) - read_count_.load(std::memory_order_acquire);
  }

  // Writer: stores one sample, or drops it (and counts it) when 8,192 are pending.
  void push(float y);

 private:
  friend class VoiceRingReader;
  std::array<float, kCapacity> samples_;
  std::atomic<uint64_t> write_count_{0};
  std::atomic<uint64_t> read_count_{0};
  std::atomic<float> gain_{1.0f};
  std::atomic<uint32_t> dropped_{0};
  std::atomic<uint32_t> generation_{0};
  std::atomic<bool> active_{false};
};

// The render side of one ring: pre-roll after every generation change, a latency cap, a gain that
// follows the ring's gain gradually, and a decay on underrun instead of a hard cut.
class VoiceRingReader {
 public:
  explicit VoiceRingReader(std::shared_ptr<VoiceRing> ring)
      : ring_(std::move(ring)), seen_generation_(ring_->generation()) {}
  // One sample at 44,100 Hz, already multiplied by the reader's gain.
  float read();
  float gain() const { return gain_; }
  // A read now would give +0 and change nothing: the ring is off and empty, the gain 0 and the underrun
  // decay at its end.
  bool at_rest() const;

 private:
  std::shared_ptr<VoiceRing> ring_;
  uint32_t seen_generation_;
  float gain_ = 0.0f;
  bool primed_ = false;
  float last_ = 0.0f;
};

}  // namespace vz
