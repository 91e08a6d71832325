/*
 * Keeps the process-wide count of places taken, which acquire_activation_slot() raises and a
 * slot's destructor lowers.
 */
#include "app_capture/activation_broker.h"

#include "app_capture/capture_targets.h"

namespace vz {

std::atomic<uint32_t>& pending_activations() {
  static std::atomic<uint32_t> count{0};
  return count;
}

ActivationSlot::~ActivationSlot() {
  if (held_) pending_activations().fetch_sub(1, std::memory_order_acq_rel);
}

std::optional<CaptureError> acquire_activation_slot(ActivationSlot& slot) {
  auto& count = pending_activations();
  uint32_t now = count.load(std::memory_order_acquire);
  do {
    // Tested again on each retry, since a failed exchange reloads `now`: at 7 a place is taken, at
    // 8 it is refused.
    if (now >= kMaxPendingActivations)
      return CaptureError{CaptureErrorCode::WorkerUnavailable, kActivationsStillPending};
  } while (!count.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
  slot.held_ = true;
  return std::nullopt;
}

std::string activation_request_failed_text(uint32_t code) {
  return with_error_code("Не удалось запросить захват приложения", code);
}

}  // namespace vz
