/*
 * Runs a caller's device input on a worker thread. The worker opens the stream and then only
 * polls, while the audio goes from the stream's callback through the converter into the ring.
 * Worker, callbacks and mixer meet in the CaptureControl, whose state goes from Starting to
 * Running and ends the loop on a stop request or an error.
 */
#include "call_mixer/device_caller.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "audio/capture_worker.h"

namespace vz {

namespace {

CaptureError failure(CaptureErrorCode code, std::string message) { return CaptureError{code, std::move(message)}; }

bool should_end(const CaptureControl& c) { return c.stop_requested() || c.state() == CaptureState::Error; }

}  // namespace

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

// A read error and a missing device both give no name, and start_caller_return then goes without
// its main-output check.
std::optional<std::string> default_output_name() {
  try {
    auto d = audio_io::default_device(audio_io::Direction::Output);
    if (d) return d->name;
  } catch (const std::exception&) {}
  return std::nullopt;
}

// An empty result does not always mean success: a failure during streaming is recorded in the
// control, and only failures before Running are returned.
std::optional<CaptureError> run_device_caller_input(const std::string& device_name,
                                                    std::shared_ptr<CallerRateConverter> writer,
                                                    std::shared_ptr<CaptureControl> control) {
  if (should_end(*control)) return std::nullopt;
  std::vector<audio_io::DeviceInfo> devices;
  try {
    devices = audio_io::list_devices(audio_io::Direction::Input);
  } catch (const std::exception& e) {
    return failure(CaptureErrorCode::DeviceUnavailable, std::string("Не удалось прочитать входы: ") + e.what());
  }
  // Points into devices, so that list must stay unchanged while chosen is in use. With duplicate
  // names the first one wins.
  const audio_io::DeviceInfo* chosen = nullptr;
  for (const auto& d : devices)
    if (d.name == device_name) {
      chosen = &d;
      break;
    }
  if (!chosen)
    return failure(CaptureErrorCode::DeviceUnavailable, "Выбранный вход больше не доступен; обновите список");
  const audio_io::StreamConfig config = chosen->default_config;
  if (config.channels < 1 || config.channels > 32 || config.rate < 8000 || config.rate > 192000)
    return failure(CaptureErrorCode::UnsupportedFormat, "Поддерживаются входы 8–192 кГц, от 1 до 32 каналов");
  if (should_end(*control)) return std::nullopt;
  auto on_data = caller_data_callback(config.format, writer, control);
  if (!on_data) return failure(CaptureErrorCode::UnsupportedFormat, "Формат выбранного входа не поддерживается");
  // The error callback holds the control weakly, so a report that comes after the control is gone
  // is dropped.
  std::weak_ptr<CaptureControl> weak = control;
  auto on_error = [weak](const std::string& reason) {
    if (auto c = weak.lock())
      c->record_failure(failure(CaptureErrorCode::StreamFailed, "Выбранный вход отключён или недоступен: " + reason));
  };
  std::unique_ptr<audio_io::InputStream> stream;
  try {
    stream = audio_io::InputStream::open(chosen->name, config, std::move(*on_data), on_error);
  } catch (const std::exception& e) {
    return failure(CaptureErrorCode::StreamFailed, std::string("Не удалось открыть выбранный вход: ") + e.what());
  }
  // The format is set before the state becomes Running, so whoever sees Running can already read
  // it.
  control->set_format(config.rate, config.channels);
  if (control->stop_requested()) return std::nullopt;
  // The move succeeds only from Starting, so a stop that came in during opening is not overwritten
  // by Running.
  if (!control->move_state(CaptureState::Starting, CaptureState::Running)) return std::nullopt;
  // The device layer's streams are created running.
  while (!should_end(*control)) {
    // Catches a stream that failed without calling on_error; the state test keeps an earlier error
    // or a stop from being replaced.
    if (stream->failed() && control->state() == CaptureState::Running)
      control->record_failure(
          failure(CaptureErrorCode::StreamFailed, "Выбранный вход отключён или недоступен: поток остановлен"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Closes the device before the worker reports its end.
  stream.reset();
  return std::nullopt;
}

Result<void> spawn_device_caller_thread(const std::string& device_name, std::shared_ptr<CallerRateConverter> writer,
                                        std::shared_ptr<CaptureControl> control) {
  // The name is captured by value because the detached thread can outlive the caller's string.
  return spawn_capture_worker(
      kCaptureThreadName, std::move(control),
      [device_name, writer = std::move(writer)](std::shared_ptr<CaptureControl> control) mutable {
        return run_device_caller_input(device_name, std::move(writer), control);
      });
}

}  // namespace vz
