// Real-time code: the stereo ring between one producer and one consumer (a capture worker and the call
// mix, or the call mix and a return output), and the slot field through which the command side hands a
// fresh ring to the render thread. Neither side allocates or waits on the ring; the render side only
// tries the slot field's flag, and only when the generation moved.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vz {

class CaptureRing {
 public:
  static constexpr uint64_t kCapacity = 8192;
  static constexpr uint64_t kPreRoll = 882;      // 20 ms before a reader starts taking frames
  static constexpr uint64_t kLatencyCap = 3675;  // about 83 ms: a reader never lags further behind

  // The frames live in a block of their own, so the small ring records of many slots share cache lines
  // instead of aliasing each other 64 KiB apart.
  explicit CaptureRing(bool active) : frames_(new float[kCapacity * 2]()), active_(active) {}

  bool active() const { return active_.load(std::memory_order_acquire); }
  void set_active(bool on) { active_.store(on, std::memory_order_release); }
  uint64_t written() const { return written_.load(std::memory_order_acquire); }
  uint64_t read_count() const { return read_.load(std::memory_order_acquire); }
  uint64_t pending() const { return written() - read_count(); }
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  void add_dropped(uint64_t n) { dropped_.fetch_add(n, std::memory_order_relaxed); }

  // Writer: stores one frame (not finite → 0, clamped to ±16), or counts it dropped when full.
  void push(float left, float right);
  // Reader: the frame at read, advancing read; false when nothing is pending.
  bool pop(float& left, float& right);
  // Reader: the next frame under the start and latency rules, each counter read once: nothing until
  // kPreRoll frames were pending (`primed` keeps that), then at most kLatencyCap frames behind, the
  // skipped ones counted dropped. False when nothing is pending (an underrun, or not yet primed).
  bool take(bool& primed, float& left, float& right);
  // Reader: `take` for up to `frames` frames at once, into left[f × stride] and right[f × stride]; the
  // counters are read once and read is stored once. Answers how many frames were taken: those come
  // first, and the rest are left as they are (an underrun, or not yet primed).
  size_t take_block(bool& primed, float* left, float* right, size_t stride, size_t frames);
  // Writer: `push` of `frames` frames at once; the frames that find the ring full are counted dropped.
  void push_block(const float* left, const float* right, size_t frames);

 private:
  std::unique_ptr<float[]> frames_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> active_;
};

using CaptureRingPtr = std::shared_ptr<CaptureRing>;

// The render side's hold on one slot ring.
struct RingCursor {
  CaptureRingPtr ring;
  uint32_t generation = 0;
  bool primed = false;
  // The ring was seen inactive; a ring never comes back, so it is not looked at again until the next one.
  bool dead = false;
  bool live() {
    if (dead) return false;
    if (ring->active()) return true;
    dead = true;
    primed = false;
    return false;
  }
};

// A slot's ring field: the ring, its generation and a tiny flag lock held for a few instructions.
// Replaced rings are kept here (command side) until no one else holds them, so the render thread only
// ever drops a reference and never frees a ring.
class SlotRing {
 public:
  SlotRing() : ring_(std::make_shared<CaptureRing>(false)) {}
  // A counter shared by all slots that goes up with every replacement, so the render side looks at the
  // slots' generations only when one of them moved.
  void set_change_counter(std::atomic<uint32_t>* counter) { changes_ = counter; }
  // Command side: waits for the flag, deactivates the old ring, installs the new one, generation + 1.
  void replace(CaptureRingPtr fresh);
  // Command side: makes the current ring inactive.
  void deactivate();
  // Command side: the current ring (for status and tests).
  CaptureRingPtr current();
  // Command side: frees retired rings no one else holds any more.
  void purge_retired();
  size_t retired_count() const { return retired_.size(); }
  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Command side: fills a cursor, waiting for the flag.
  void attach(RingCursor& cursor);
  // Render side: picks a new ring up when the generation moved and the flag is free; true when it did.
  bool refresh(RingCursor& cursor) {
    if (generation_.load(std::memory_order_acquire) == cursor.generation) return false;
    return pick_up(cursor);
  }

 private:
  bool pick_up(RingCursor& cursor);
  void lock();
  void unlock() { busy_.clear(std::memory_order_release); }
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  CaptureRingPtr ring_;
  std::atomic<uint32_t> generation_{0};
  std::vector<CaptureRingPtr> retired_;  // command side only
  std::atomic<uint32_t>* changes_ = nullptr;
};

}  // namespace vz
