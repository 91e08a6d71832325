// Status records of the on-air microphone, the local microphone test and the pre-listen player.
// Written only; every key every time, absent texts and non-finite floats as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/json_kit.h"

namespace vz {

// Starts as an inactive microphone with silent levels, no device and no error. Zero sampleRateHz
// and channels are the starting values, so code that divides by them must check first.
struct MicrophoneStatus {
  bool active = false;
  std::optional<std::string> inputDevice;
  float leftLevel = 0.0f;
  float rightLevel = 0.0f;
  std::optional<std::string> error;
  // Starts at 1 while the levels start at 0, so a fresh record does not compare equal to one with
  // all numbers zeroed.
  float volume = 1.0f;
  bool routedToMaster = false;
  uint32_t droppedFrames = 0;
  uint32_t sampleRateHz = 0;
  uint16_t channels = 0;
  // Floats are compared exactly, and NaN never equals itself, so a status holding a NaN level
  // differs even from its own copy although both write null.
  bool operator==(const MicrophoneStatus&) const = default;
};

// Shares several keys with MicrophoneStatus but is a separate type with its own field list, so a
// change to a shared key has to be made in both.
struct MicrophoneTestStatus {
  bool active = false;
  bool voiceActive = false;
  float leftLevel = 0.0f;
  float rightLevel = 0.0f;
  std::optional<std::string> inputDevice;
  std::optional<std::string> outputDevice;
  std::optional<std::string> musicPath;
  std::optional<std::string> error;
  bool routedToMaster = false;
  bool operator==(const MicrophoneTestStatus&) const = default;
};

struct PrelistenStatus {
  bool playing = false;
  // A fresh record is finished and not playing; the two flags are independent members, so whoever
  // sets playing must also clear finished.
  bool finished = true;
  uint64_t positionMs = 0;
  uint64_t durationMs = 0;
  std::optional<std::string> path;
  bool operator==(const PrelistenStatus&) const = default;
};

std::string serialize_microphone_status(const MicrophoneStatus& status);
std::string serialize_microphone_test_status(const MicrophoneTestStatus& status);
std::string serialize_prelisten_status(const PrelistenStatus& status);

}  // namespace vz

// Binds each JSON key to its member. It stands after the namespace because the member pointers
// need the complete struct.
template <>
inline constexpr auto vz::record_fields<vz::MicrophoneStatus> = vz::fields(
    "MicrophoneStatus", vz::req("active", &MicrophoneStatus::active),
    vz::req("inputDevice", &MicrophoneStatus::inputDevice), vz::req("leftLevel", &MicrophoneStatus::leftLevel),
    vz::req("rightLevel", &MicrophoneStatus::rightLevel), vz::req("error", &MicrophoneStatus::error),
    vz::req("volume", &MicrophoneStatus::volume), vz::req("routedToMaster", &MicrophoneStatus::routedToMaster),
    vz::req("droppedFrames", &MicrophoneStatus::droppedFrames),
    vz::req("sampleRateHz", &MicrophoneStatus::sampleRateHz), vz::req("channels", &MicrophoneStatus::channels));

template <>
inline constexpr auto vz::record_fields<vz::MicrophoneTestStatus> = vz::fields(
    "MicrophoneTestStatus", vz::req("active", &MicrophoneTestStatus::active),
    vz::req("voiceActive", &MicrophoneTestStatus::voiceActive), vz::req("leftLevel", &MicrophoneTestStatus::leftLevel),
    vz::req("rightLevel", &MicrophoneTestStatus::rightLevel),
    vz::req("inputDevice", &MicrophoneTestStatus::inputDevice),
    vz::req("outputDevice", &MicrophoneTestStatus::outputDevice),
    vz::req("musicPath", &MicrophoneTestStatus::musicPath), vz::req("error", &MicrophoneTestStatus::error),
    vz::req("routedToMaster", &MicrophoneTestStatus::routedToMaster));

// positionMs and durationMs are plain integers, so an unknown duration cannot be told from 0 in
// the output.
template <>
inline constexpr auto vz::record_fields<vz::PrelistenStatus> =
    vz::fields("PrelistenStatus", vz::req("playing", &PrelistenStatus::playing),
               vz::req("finished", &PrelistenStatus::finished), vz::req("positionMs", &PrelistenStatus::positionMs),
               vz::req("durationMs", &PrelistenStatus::durationMs), vz::req("path", &PrelistenStatus::path));
