// Real-time code (push, pop, take, refresh): no locks, no allocation, no system calls. The
// command-side members of SlotRing may wait for the flag and allocate.
#include "audio/capture_ring_rt.h"

#include "audio/lanes_rt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace vz {

namespace {
float sane(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -16.0f, 16.0f);
}
lanes::F4 sane4(lanes::F4 x) {
  using namespace lanes;
  x = (F4)((I4)x & (abs4(x) <= std::numeric_limits<float>::max()));
  return clamp4(x, splat(-16.0f), splat(16.0f));
}
}  // namespace

void CaptureRing::push(float left, float right) { push_block(&left, &right, 1); }

bool CaptureRing::pop(float& left, float& right) {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  if (written_.load(std::memory_order_acquire) == r) return false;
  const size_t i = static_cast<size_t>(r % kCapacity) * 2;
  left = frames_[i];
  right = frames_[i + 1];
  read_.store(r + 1, std::memory_order_release);
  return true;
}

bool CaptureRing::take(bool& primed, float& left, float& right) { return take_block(primed, &left, &right, 1, 1) == 1; }

size_t CaptureRing::take_block(bool& primed, float* left, float* right, size_t stride, size_t frames) {
  const uint64_t w = written_.load(std::memory_order_acquire);
  uint64_t r = read_.load(std::memory_order_relaxed);
  if (!primed && w - r >= kPreRoll) primed = true;
  if (!primed || w == r) return 0;
  if (w - r > kLatencyCap) {
    add_dropped(w - r - kLatencyCap);
    r = w - kLatencyCap;
  }
  const size_t n = static_cast<size_t>(std::min<uint64_t>(w - r, frames));
  for (size_t f = 0; f < n; ++f) {
    const size_t i = static_cast<size_t>((r + f) % kCapacity) * 2;
    left[f * stride] = frames_[i];
    right[f * stride] = frames_[i + 1];
  }
  read_.store(r + n, std::memory_order_release);
  return n;
}

void CaptureRing::push_block(const float* left, const float* right, size_t frames) {
  const uint64_t w = written_.load(std::memory_order_relaxed);
  const uint64_t room = kCapacity - std::min<uint64_t>(w - read_.load(std::memory_order_acquire), kCapacity);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(room, frames));
  size_t f = 0;
  auto one = [&](size_t at) {
    const size_t i = static_cast<size_t>((w + at) % kCapacity) * 2;
    frames_[i] = sane(left[at]);
    frames_[i + 1] = sane(right[at]);
  };
  // Four frames at a time where they do not wrap: a run of four that starts on a multiple of four ends
  // before the ring's end, as the capacity is one too.
  for (; f < n && (w + f) % 4 != 0; ++f) one(f);
  for (; f + 4 <= n; f += 4) {
    using namespace lanes;
    const F4 l = sane4(load4(left + f)), r = sane4(load4(right + f));
    float* at = frames_.get() + static_cast<size_t>((w + f) % kCapacity) * 2;
    store4(at, __builtin_shufflevector(l, r, 0, 4, 1, 5));
    store4(at + 4, __builtin_shufflevector(l, r, 2, 6, 3, 7));
  }
  for (; f < n; ++f) one(f);
  if (n < frames) add_dropped(frames - n);
  written_.store(w + n, std::memory_order_release);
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
