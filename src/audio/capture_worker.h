// The thread of one caller's capture worker (a device caller or a captured application): it runs the
// worker's body, records the failure the body answers (or its unexpected end), finishes the control
// block and gives its place among the capture workers back. Plain thread code, not real-time.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/call_mix_state.h"
#include "platform/core/result.h"
#include "records/mixer_records.h"

namespace vz {

// Names the calling thread (the first 15 bytes of `name`).
void name_capture_thread(const char* name);

// Starts the worker thread named `thread_name`: `body(control)` answers the failure that ends the capture,
// if any. Fails with the system's text when no thread could be started (then nothing runs).
template <class Body>
Result<void> spawn_capture_worker(const char* thread_name, std::shared_ptr<CaptureControl> control, Body body) {
  try {
    std::thread([thread_name, control = std::move(control), body = std::move(body)]() mutable {
      name_capture_thread(thread_name);
      std::optional<CaptureError> outcome;
      try {
        outcome = body(control);
      } catch (...) {
        outcome = CaptureError{CaptureErrorCode::StreamFailed, "Поток захвата неожиданно завершился"};
      }
      if (outcome) control->record_failure(std::move(*outcome));
      control->finish();
      control.reset();
      release_capture_worker();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

}  // namespace vz
