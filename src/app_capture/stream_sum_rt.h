// Real-time code: sums the captured streams of one application into one stereo 44,100 Hz signal before
// the caller's input. Each stream's 16-bit frames are added into a shared ring at the stream's own
// position; frames go out as soon as every live stream has covered them, or when the stream furthest
// ahead leads the slowest by more than 50 ms (a paused stream sends nothing and must not hold back the
// others). A single stream passes straight through. Runs on the capture's loop thread only: no locks, no
// allocation, no system calls; the ring is made once.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vz {

class StreamSum {
 public:
  static constexpr size_t kCapacity = 16384;  // frames
  static constexpr size_t kMaxStreams = 32;
  static constexpr size_t kMaxLead = 2205;  // frames (50 ms)
  // Receives interleaved stereo float frames.
  using Writer = std::function<void(const float* samples, size_t frames)>;

  explicit StreamSum(Writer writer);
  // `frames` null: that many frames of silence. A stream beyond the 32 known ones is not heard.
  void add(uint32_t stream, const int16_t* frames, size_t count);
  // The stream is over; what it covered goes out when the others allow.
  void end(uint32_t stream);
  uint64_t emitted() const { return out_pos_; }

 private:
  struct Lane {
    uint32_t stream = 0;
    uint64_t cursor = 0;
    bool live = false;
  };
  Lane* lane_of(uint32_t stream);
  void emit(uint64_t until);
  void emit_ready();

  Writer writer_;
  std::unique_ptr<float[]> ring_;
  std::array<Lane, kMaxStreams> lanes_{};
  uint64_t out_pos_ = 0;
  uint64_t tail_ = 0;  // furthest frame of a stream that ended
};

}  // namespace vz
