// Real-time code (push, pop, take, refresh): no locks, no allocation, no system calls. The
// command-side members of SlotRing may wait for the flag and allocate.
#include "audio/capture_ring_rt.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vz {

namespace {
float sane(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -16.0f, 16.0f);
}
}  // namespace

void CaptureRing::push(float left, float right) {
  const uint64_t w = written_.load(std::memory_order_relaxed);
  if (w - read_.load(std::memory_order_acquire) >= kCapacity) {
    add_dropped(1);
    return;
  }
  const size_t i = static_cast<size_t>(w % kCapacity) * 2;
  frames_[i] = sane(left);
  frames_[i + 1] = sane(right);
  written_.store(w + 1, std::memory_order_release);
}

bool CaptureRing::pop(float& left, float& right) {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  if (written_.load(std::memory_order_acquire) == r) return false;
  const size_t i = static_cast<size_t>(r % kCapacity) * 2;
  left = frames_[i];
  right = frames_[i + 1];
  read_.store(r + 1, std::memory_order_release);
  return true;
}

bool CaptureRing::take(bool& primed, float& left, float& right) {
  const uint64_t w = written_.load(std::memory_order_acquire);
  uint64_t r = read_.load(std::memory_order_relaxed);
  if (!primed && w - r >= kPreRoll) primed = true;
  if (!primed || w == r) return false;
  if (w - r > kLatencyCap) {
    add_dropped(w - r - kLatencyCap);
    r = w - kLatencyCap;
  }
  const size_t i = static_cast<size_t>(r % kCapacity) * 2;
  left = frames_[i];
  right = frames_[i + 1];
  read_.store(r + 1, std::memory_order_release);
  return true;
}

void SlotRing::lock() {
  while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void SlotRing::replace(CaptureRingPtr fresh) {
  lock();
  ring_->set_active(false);
  retired_.push_back(std::move(ring_));
  ring_ = std::move(fresh);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  unlock();
  if (changes_) changes_->fetch_add(1, std::memory_order_acq_rel);
  purge_retired();
}

void SlotRing::deactivate() {
  lock();
  ring_->set_active(false);
  unlock();
}

CaptureRingPtr SlotRing::current() {
  lock();
  CaptureRingPtr r = ring_;
  unlock();
  return r;
}

void SlotRing::purge_retired() {
  std::erase_if(retired_, [](const CaptureRingPtr& r) { return r.use_count() == 1; });
}

void SlotRing::attach(RingCursor& cursor) {
  lock();
  cursor.ring = ring_;
  cursor.generation = generation_.load(std::memory_order_acquire);
  cursor.primed = false;
  cursor.dead = false;
  unlock();
}

bool SlotRing::pick_up(RingCursor& cursor) {
  if (busy_.test_and_set(std::memory_order_acquire)) return false;  // held: keep the old ring this frame
  cursor.ring = ring_;  // the old ring stays retired in the slot, so this only drops a count
  cursor.generation = generation_.load(std::memory_order_acquire);
  cursor.primed = false;
  cursor.dead = false;
  unlock();
  return true;
}

}  // namespace vz
