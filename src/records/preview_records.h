// Records read from the user interface for the transition preview and the local microphone test.
// Every field is required; the command bodies check the ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/json_kit.h"

namespace vz {

// One file placed on the transition preview's timeline.
struct PreviewClip {
  std::string path;
  int64_t startMs = 0;  // on the caller's timeline; may be negative
  uint64_t cueInMs = 0;
  uint64_t cueOutMs = 0;
  uint64_t fadeInMs = 0;
  uint64_t fadeOutMs = 0;
  float gain = 1.0f;

  bool operator==(const PreviewClip&) const = default;
};

// Levels and timings of the local microphone test.
struct TestSettings {
  float gain = 1.0f;
  float monitorVolume = 0.5f;
  bool voiceActive = true;
  float musicPercent = 25.0f;
  uint64_t attackMs = 300;
  uint64_t releaseMs = 700;

  bool operator==(const TestSettings&) const = default;
};

// Readers; each throws JsonReadError.
PreviewClip preview_clip_from_object(const Json& v);
PreviewClip preview_clip_from_array(const Json& v);
std::vector<PreviewClip> preview_clips_from_value(const Json& v);
TestSettings test_settings_from_object(const Json& v);
TestSettings test_settings_from_array(const Json& v);

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::PreviewClip> =
    vz::fields("PreviewClip", vz::req("path", &PreviewClip::path), vz::req("startMs", &PreviewClip::startMs),
               vz::req("cueInMs", &PreviewClip::cueInMs), vz::req("cueOutMs", &PreviewClip::cueOutMs),
               vz::req("fadeInMs", &PreviewClip::fadeInMs), vz::req("fadeOutMs", &PreviewClip::fadeOutMs),
               vz::req("gain", &PreviewClip::gain));

template <>
inline constexpr auto vz::record_fields<vz::TestSettings> = vz::fields(
    "TestSettings", vz::req("gain", &TestSettings::gain), vz::req("monitorVolume", &TestSettings::monitorVolume),
    vz::req("voiceActive", &TestSettings::voiceActive), vz::req("musicPercent", &TestSettings::musicPercent),
    vz::req("attackMs", &TestSettings::attackMs), vz::req("releaseMs", &TestSettings::releaseMs));
