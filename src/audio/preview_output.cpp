/*
 * Opens the output stream for previews and holds the volume and time rules their players share. A
 * named device is looked up in a freshly read list and opened with its default configuration;
 * exceptions from the audio layer come back as error results.
 */
#include "audio/preview_output.h"

#include <algorithm>
#include <cmath>

namespace vz {

float preview_volume_rule(float volume) {
  // std::clamp would pass NaN through, and infinity becomes silence here instead of full volume.
  if (!std::isfinite(volume)) return 0.0f;
  return std::clamp(volume, 0.0f, 1.0f);
}

uint64_t whole_ms(playback::Nanos d) {
  // A negative count would turn into a huge number in the unsigned cast below.
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>(d.count()) / 1'000'000;
}

Result<PreviewOutput> open_preview_output(const std::optional<std::string>& device_name) {
  if (device_name && !device_name->empty()) {
    std::vector<audio_io::DeviceInfo> devices;
    try {
      devices = audio_io::list_devices(audio_io::Direction::Output);
    } catch (const std::exception& e) {
      return Result<PreviewOutput>::error(std::string("Устройства предпрослушивания: ") + e.what());
    }
    const audio_io::DeviceInfo* found = nullptr;
    for (const auto& d : devices) {
      if (d.name == *device_name) {
        found = &d;
        break;
      }
    }
    // A named device that is gone is an error; the sound does not move to the default output.
    if (found == nullptr)
      return Result<PreviewOutput>::error("Выход предпрослушивания отключён. Выберите доступные наушники.");
    try {
      return PreviewOutput(playback::PlaybackOutput::open(found->name, found->default_config));
    } catch (const std::exception& e) {
      return Result<PreviewOutput>::error(std::string("Не удалось открыть выход предпрослушивания: ") + e.what());
    }
  }
  try {
    return PreviewOutput(playback::PlaybackOutput::open(std::nullopt));
  } catch (const std::exception& e) {
    return Result<PreviewOutput>::error(std::string("Не удалось открыть выход предпрослушивания: ") + e.what());
  }
}

}  // namespace vz
