/*
 * Keeps the state of a capture as one atomic byte that several threads may move, and limits how
 * many capture workers run at once. Compare-and-swap loops let the first failure or stop win, and
 * finish turns whatever is not an error into Stopped.
 */
#include "call_mixer/call_mix_state.h"

#include "platform/playback/output.h"

namespace vz {

namespace {
bool live(uint8_t s) { return s == 0 || s == 1; }
}  // namespace

CaptureState CaptureControl::state() const {
  const uint8_t s = state_.load(std::memory_order_acquire);
  // Values above 4 are read as 4, so the cast stays within the known states.
  return static_cast<CaptureState>(s > 4 ? 4 : s);
}

bool CaptureControl::move_state(CaptureState from, CaptureState to) {
  auto expected = static_cast<uint8_t>(from);
  return state_.compare_exchange_strong(expected, static_cast<uint8_t>(to), std::memory_order_acq_rel);
}

void CaptureControl::record_failure(CaptureError error) {
  // The lock spans the state change and the text, so a reader that sees Error waits in status
  // until the text is there. A failure after a stop request is dropped.
  std::lock_guard guard(lock_);
  uint8_t s = state_.load(std::memory_order_acquire);
  while (live(s)) {
    if (state_.compare_exchange_weak(s, static_cast<uint8_t>(CaptureState::Error), std::memory_order_acq_rel)) {
      error_ = std::move(error);
      return;
    }
  }
}

void CaptureControl::request_stop() {
  // The flag is set even when the state is no longer live.
  stop_requested_.store(true, std::memory_order_release);
  uint8_t s = state_.load(std::memory_order_acquire);
  while (live(s))
    if (state_.compare_exchange_weak(s, static_cast<uint8_t>(CaptureState::Stopping), std::memory_order_acq_rel))
      return;
}

void CaptureControl::finish() {
  uint8_t s = state_.load(std::memory_order_acquire);
  while (s != static_cast<uint8_t>(CaptureState::Error) && s != static_cast<uint8_t>(CaptureState::Stopped))
    if (state_.compare_exchange_weak(s, static_cast<uint8_t>(CaptureState::Stopped), std::memory_order_acq_rel)) return;
}

CaptureStatus CaptureControl::status() const {
  CaptureStatus st;
  // State is read before the error; the other order could pair Error with a missing text.
  st.state = state();
  {
    std::lock_guard guard(lock_);
    st.error = error_;
  }
  st.sampleRate = sample_rate_.load(std::memory_order_relaxed);
  st.channels = channels_.load(std::memory_order_relaxed);
  st.discontinuities = discontinuities_.load(std::memory_order_relaxed);
  return st;
}

CallMixerState::CallMixerState() : shared(std::make_shared<CallMixShared>()) {}
CallMixerState::~CallMixerState() = default;

std::atomic<uint32_t>& running_capture_workers() {
  static std::atomic<uint32_t> count{0};
  return count;
}

bool reserve_capture_worker() {
  auto& c = running_capture_workers();
  uint32_t n = c.load(std::memory_order_acquire);
  // A failed exchange reloads n and the limit is tested again, so racing callers cannot exceed it.
  while (n < kMaxCaptureWorkers)
    if (c.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  return false;
}

// Call once per successful reservation; an extra call at 0 would wrap the unsigned count.
void release_capture_worker() { running_capture_workers().fetch_sub(1, std::memory_order_acq_rel); }

void set_shared_error_text(CaptureRing& ring, std::atomic<bool>& lost, ReturnErrorSlot& slot, std::string text) {
  ring.set_active(false);
  lost.store(true, std::memory_order_release);
  // Does not wait for the lock: if it is taken, the text is dropped, but the ring is already
  // inactive and the loss flagged.
  std::unique_lock guard(slot.lock, std::try_to_lock);
  if (guard.owns_lock()) slot.text = std::move(text);
}

}  // namespace vz
