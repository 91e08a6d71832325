/*
 * Opens a caller's return output: it looks up the device by exact name, opens playback in the
 * device's default format and adds a source that reads the caller's return ring. Later stream
 * errors go into the shared flag and error slot, where the mixer's status snapshot picks them up.
 */
#include "call_mixer/return_feed.h"

#include "platform/audio_io/audio_io.h"
#include "platform/playback/mixer.h"
#include "platform/playback/output.h"

namespace vz {

Result<std::unique_ptr<playback::PlaybackOutput>> open_return_output(
    const std::string& device, const CaptureRingPtr& ring, const std::shared_ptr<std::atomic<bool>>& lost,
    const std::shared_ptr<ReturnErrorSlot>& error_slot) {
  std::vector<audio_io::DeviceInfo> devices;
  try {
    devices = audio_io::list_devices(audio_io::Direction::Output);
  } catch (const std::exception& e) {
    return fail(std::string("Устройства возврата: ") + e.what());
  }
  const audio_io::DeviceInfo* chosen = nullptr;
  for (const auto& d : devices)
    if (d.name == device) {
      chosen = &d;
      break;
    }
  if (!chosen) return fail("Выбранное устройство возврата недоступно");
  const audio_io::StreamConfig config = chosen->default_config;
  if (config.format == audio_io::SampleFormat::I24) return fail("Подготовка возврата: формат I24 не поддерживается");
  // The callback owns shares of the ring, flag and slot, so it can still write to them after the
  // caller has moved on to another return.
  auto on_error = [ring, lost, error_slot](const std::string& reason) {
    set_shared_error_text(*ring, *lost, *error_slot, "Вывод возврата: " + reason);
  };
  std::unique_ptr<playback::PlaybackOutput> output;
  try {
    output = playback::PlaybackOutput::open(chosen->name, config, on_error);
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось открыть возврат: ") + e.what());
  }
  // If the source is refused, leaving the function destroys the output just opened.
  if (!output->mixer()->add(std::make_unique<ReturnSource>(ring)))
    return fail("Не удалось открыть возврат: нет места в микшере вывода");
  return output;
}

}  // namespace vz
