// The application capture worker: checks the system and the target (never the studio's own tree),
// activates the loopback of the target's process tree through the activation broker, then keeps the
// capture running into the caller's input until told to stop, the target ends or the stream fails, on a
// detached thread named "studio-application-capture" (cut to the 15 bytes Linux keeps). Also the
// capability answer of caller_capture_capability.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_capture/activation_broker.h"
#include "app_capture/stream_sum_rt.h"
#include "audio/call_mix_state.h"
#include "platform/core/result.h"
#include "records/mixer_records.h"

namespace vz {

inline constexpr const char* kApplicationCaptureThreadName = "studio-application-capture";
inline constexpr const char* kTargetClosedDuringCapture =
    "Выбранное приложение закрылось; повторный захват запускается вручную";

// The build the capability is judged by: the setting VZ_CAPTURE_OS_BUILD when set (to try an old
// system); otherwise 20348 when the sound server offers per-stream monitor capture, the server's
// protocol version when it does not, none when no server answers.
std::optional<uint32_t> capture_system_build();
CaptureCapability caller_capture_capability();

// An activated loopback as the worker uses it; lives as long as its activation's operation object.
class LoopbackClient {
 public:
  virtual ~LoopbackClient() = default;
  // Whether the streams carry 16-bit stereo 44,100 Hz.
  virtual bool format_ok() const = 0;
  // Data flows into `sum` from now on; discontinuities are counted on `control`.
  virtual void start(StreamSum* sum, CaptureControl* control) = 0;
  // The stream failed after the start; its code.
  virtual bool failed(uint32_t& code) const = 0;
};
using LoopbackActivatorFor = LoopbackActivator<LoopbackClient*>;

// The sound server's activator (PulseAudio per-stream monitors of the target's process tree).
LoopbackActivatorFor& pulse_loopback_activator();

// Stereo float frames at 44,100 Hz for the caller's input.
using CaptureWriter = std::function<void(const float* samples, size_t frames)>;

std::optional<CaptureError> run_application_capture(const ProcessTarget& target, CaptureWriter writer,
                                                    const std::shared_ptr<CaptureControl>& control,
                                                    LoopbackActivatorFor& activator);
// Starts the detached worker thread (which records its outcome, moves the capture to stopped unless in
// error and gives its worker place back); fails with the thread-creation failure text otherwise. The
// place must be reserved.
Result<void> spawn_application_capture_thread(ProcessTarget target, CaptureWriter writer,
                                              std::shared_ptr<CaptureControl> control,
                                              LoopbackActivatorFor& activator = pulse_loopback_activator());

}  // namespace vz
