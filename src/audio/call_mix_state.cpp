/*
 * Carries a capture's state between its worker and the commands, limits how many workers run, and
 * undoes a caller's channel. The state is an atomic byte moved by compare-and-swap, so when a
 * failure, a stop and the thread's end race, each takes effect only from a state that still
 * permits it. Stopping a caller silences its slot in the shared block first, then asks the capture
 * to stop without waiting, then closes the return.
 */
#include "audio/call_mix_state.h"

#include <algorithm>

#include "platform/playback/output.h"

namespace vz {

namespace {
bool live(uint8_t s) { return s == 0 || s == 1; }
}  // namespace

CaptureState CaptureControl::state() const {
  const uint8_t s = state_.load(std::memory_order_acquire);
  return static_cast<CaptureState>(s > 4 ? 4 : s);
}

bool CaptureControl::move_state(CaptureState from, CaptureState to) {
  auto expected = static_cast<uint8_t>(from);
  return state_.compare_exchange_strong(expected, static_cast<uint8_t>(to), std::memory_order_acq_rel);
}

void CaptureControl::record_failure(CaptureError error) {
  std::lock_guard guard(lock_);
  uint8_t s = state_.load(std::memory_order_acquire);
  // A failed swap reloads `s`, so a stop that got in first ends the loop and the error is dropped.
  while (live(s)) {
    if (state_.compare_exchange_weak(s, static_cast<uint8_t>(CaptureState::Error), std::memory_order_acq_rel)) {
      error_ = std::move(error);
      return;
    }
  }
}

void CaptureControl::request_stop() {
  // Set before the state moves, so whoever reads Stopping with acquire also sees the request.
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
  // Read before taking the lock: Error is set with the lock held, so a status showing Error waits
  // until its text is stored.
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

// The renderer shares ownership of this block, so it can outlive the mixer state.
CallMixerState::CallMixerState() : shared(std::make_shared<CallMixShared>()) {}
CallMixerState::~CallMixerState() = default;

std::atomic<uint32_t>& running_capture_workers() {
  static std::atomic<uint32_t> count{0};
  return count;
}

bool reserve_capture_worker() {
  auto& c = running_capture_workers();
  uint32_t n = c.load(std::memory_order_acquire);
  // With 15 running and two callers racing, one stores 16; the other's failed swap reloads 16 and
  // it is refused. Each success needs exactly one release, as an extra one at 0 would wrap the
  // count.
  while (n < kMaxCaptureWorkers)
    if (c.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  return false;
}

void release_capture_worker() { running_capture_workers().fetch_sub(1, std::memory_order_acq_rel); }

void set_shared_error_text(CaptureRing& ring, std::atomic<bool>& lost, ReturnErrorSlot& slot, std::string text) {
  ring.set_active(false);
  lost.store(true, std::memory_order_release);
  std::unique_lock guard(slot.lock, std::try_to_lock);
  if (guard.owns_lock()) slot.text = std::move(text);
}

void clear_mixer_actions(CallMixerState& m, uint64_t fade_ms) {
  // Clamped before narrowing: 4294967301 ms becomes 10000, not 5.
  const auto fade = static_cast<uint32_t>(std::min<uint64_t>(fade_ms, 10000));
  for (size_t ch = 0; ch < kMixerChannelCount; ++ch) {
    for (ActionToken& t : m.actions[ch]) t = ActionToken{};
    m.shared->action(ch).set(1.0f, fade);
  }
}

Result<void> stop_caller(CallMixerState& m, uint64_t index) {
  if (index >= kCallerCount) return fail(kCallerIndexRange);
  // Caller 0 is channel 3, caller 15 channel 18, the last.
  const size_t ch = 3 + index;
  for (ActionToken& t : m.actions[ch]) t = ActionToken{};
  CallerSlot& slot = m.shared->slots[index];
  slot.action.set(1.0f, 0);
  slot.on_air.store(false);
  slot.local_monitor.store(false);
  slot.capture.deactivate();
  slot.peak_left.store(0.0f);
  slot.peak_right.store(0.0f);
  CallerControl& c = m.callers[index];
  if (auto capture = std::move(c.capture)) capture->request_stop();
  c.capture.reset();
  return stop_caller_return(m, index);
}

void stop_all_callers(CallMixerState& m) {
  for (size_t i = 0; i < kCallerCount; ++i) (void)stop_caller(m, i);
  clear_mixer_actions(m, 0);
}

bool call_mixer_busy(const CallMixerState& m) {
  // A failed capture still counts until its pointer is dropped.
  return std::any_of(m.callers.begin(), m.callers.end(),
                     [](const CallerControl& c) { return c.capture != nullptr || c.return_output != nullptr; });
}

Result<void> stop_caller_return(CallMixerState& m, uint64_t index) {
  if (index >= kCallerCount) return fail(kCallerIndexRange);
  m.shared->slots[index].ret.deactivate();
  m.callers[index].return_output.reset();
  return {};
}

}  // namespace vz
