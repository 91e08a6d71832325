// Device callers: the worker that finds a caller's input device by its exact name, checks its default
// format, opens an input stream through the device layer and keeps it until told to stop, on a detached
// thread named "studio-application-capture" (cut to the 15 bytes Linux keeps).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/call_mix_state.h"
#include "call_mixer/caller_rate_converter_rt.h"
#include "platform/audio_io/audio_io.h"
#include "platform/core/result.h"

namespace vz {

inline constexpr const char* kCaptureThreadName = "studio-application-capture";

// The worker proper: returns when the capture is over, with the failure if it had one.
std::optional<CaptureError> run_device_caller_input(const std::string& device_name,
                                                    std::shared_ptr<CallerRateConverter> writer,
                                                    std::shared_ptr<CaptureControl> control);
// Starts the detached worker thread (which records its outcome, moves the capture to stopped and gives
// its worker place back); fails with the thread-creation failure text otherwise. The place must be
// reserved.
Result<void> spawn_device_caller_thread(const std::string& device_name, std::shared_ptr<CallerRateConverter> writer,
                                        std::shared_ptr<CaptureControl> control);
// The data callback of a caller's input stream for one sample format (none for I24): blocks go to the
// converter only while the capture runs, each sample limited to [−1, 1].
std::optional<audio_io::InputCallback> caller_data_callback(audio_io::SampleFormat format,
                                                            std::shared_ptr<CallerRateConverter> writer,
                                                            std::shared_ptr<CaptureControl> control);

uint32_t current_process_id();
// The default output device's name, if there is one and it can be read.
std::optional<std::string> default_output_name();

}  // namespace vz
