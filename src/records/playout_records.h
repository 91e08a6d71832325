// Playout records: the engine's status snapshot, the audio device entries and the per-file gains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_kit.h"

namespace vz {

// The playout engine's snapshot; written only, every key every time.
struct AudioStatus {
  std::string state = "stopped";  // "stopped", "playing", "paused", "ended", "stopping"
  std::optional<std::string> currentPath;
  uint64_t positionMs = 0;
  uint64_t durationMs = 0;
  float volume = 1.0f;
  float musicDuckingGain = 1.0f;
  float masterLeftLevel = 0.0f;
  float masterRightLevel = 0.0f;
  bool masterClipping = false;
  bool masterBusReady = false;
  uint32_t masterSampleRateHz = 44100;
  uint16_t masterChannels = 2;
  bool recording = false;
  std::optional<std::string> recordingPath;
  uint64_t recordingDurationMs = 0;
  uint32_t recordingDroppedChunks = 0;
  std::optional<std::string> outputDevice;
  bool transitioning = false;
  std::optional<std::string> incomingPath;
  float transitionProgress = 0.0f;
  bool overlaying = false;
  std::optional<std::string> overlayPath;
  std::vector<std::string> activeOverlayIds;
  std::vector<std::string> stoppingOverlayIds;
  bool previewing = false;
  std::optional<std::string> error;
  bool operator==(const AudioStatus&) const = default;
};

// One entry of an output or input device list; `id` and `name` are both the device's name.
struct AudioDevice {
  std::string id;
  std::string name;
  bool isDefault = false;
  bool operator==(const AudioDevice&) const = default;
};

// One per-file loudness correction sent by the user interface.
struct FileGain {
  std::string path;
  float gain = 1.0f;
  std::optional<uint64_t> fileSize;
  std::optional<uint64_t> modifiedMs;
  bool operator==(const FileGain&) const = default;
};

// The JSON text of a status snapshot / device entry / device list ("[]" when empty).
std::string serialize_audio_status(const AudioStatus& status);
std::string serialize_audio_device(const AudioDevice& device);
std::string serialize_audio_devices(const std::vector<AudioDevice>& devices);

// Readers of the `values` argument of audio_set_file_gains; each throws JsonReadError.
FileGain file_gain_from_object(const Json& v);
FileGain file_gain_from_array(const Json& v);
std::vector<FileGain> file_gains_from_value(const Json& v);

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::AudioStatus> = vz::fields(
    "AudioStatus", vz::def("state", &AudioStatus::state), vz::def("currentPath", &AudioStatus::currentPath),
    vz::def("positionMs", &AudioStatus::positionMs), vz::def("durationMs", &AudioStatus::durationMs),
    vz::def("volume", &AudioStatus::volume), vz::def("musicDuckingGain", &AudioStatus::musicDuckingGain),
    vz::def("masterLeftLevel", &AudioStatus::masterLeftLevel),
    vz::def("masterRightLevel", &AudioStatus::masterRightLevel),
    vz::def("masterClipping", &AudioStatus::masterClipping), vz::def("masterBusReady", &AudioStatus::masterBusReady),
    vz::def("masterSampleRateHz", &AudioStatus::masterSampleRateHz),
    vz::def("masterChannels", &AudioStatus::masterChannels), vz::def("recording", &AudioStatus::recording),
    vz::def("recordingPath", &AudioStatus::recordingPath),
    vz::def("recordingDurationMs", &AudioStatus::recordingDurationMs),
    vz::def("recordingDroppedChunks", &AudioStatus::recordingDroppedChunks),
    vz::def("outputDevice", &AudioStatus::outputDevice), vz::def("transitioning", &AudioStatus::transitioning),
    vz::def("incomingPath", &AudioStatus::incomingPath),
    vz::def("transitionProgress", &AudioStatus::transitionProgress), vz::def("overlaying", &AudioStatus::overlaying),
    vz::def("overlayPath", &AudioStatus::overlayPath), vz::def("activeOverlayIds", &AudioStatus::activeOverlayIds),
    vz::def("stoppingOverlayIds", &AudioStatus::stoppingOverlayIds), vz::def("previewing", &AudioStatus::previewing),
    vz::def("error", &AudioStatus::error));

template <>
inline constexpr auto vz::record_fields<vz::AudioDevice> = vz::fields("AudioDevice", vz::req("id", &AudioDevice::id),
                                                                      vz::req("name", &AudioDevice::name),
                                                                      vz::req("isDefault", &AudioDevice::isDefault));

// fileSize and modifiedMs: absent from an object reads as none, but the array form needs all four.
template <>
inline constexpr auto vz::record_fields<vz::FileGain> = vz::fields("FileGain", vz::req("path", &FileGain::path),
                                                                   vz::req("gain", &FileGain::gain),
                                                                   vz::req("fileSize", &FileGain::fileSize),
                                                                   vz::req("modifiedMs", &FileGain::modifiedMs));
