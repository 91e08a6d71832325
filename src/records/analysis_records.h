// The analysis of one audio file and the waveform overview, in their IPC and stored JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_kit.h"

namespace vz {

inline constexpr uint32_t kCurrentAnalysisVersion = 5;

struct AudioAnalysis {
  std::optional<double> integratedLufs;
  std::optional<double> truePeakDb;
  std::string path;
  std::string fileName;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<uint32_t> bpm;
  bool bpmEstimated = false;
  std::optional<std::string> musicalKey;
  std::optional<std::string> camelotKey;
  bool keyEstimated = false;
  std::optional<float> keyConfidence;
  uint32_t analysisVersion = 0;
  uint64_t durationMs = 0;
  uint32_t sampleRateHz = 0;
  uint16_t channels = 0;
  uint64_t fileSizeBytes = 0;
  std::optional<uint64_t> fileModifiedMs;
  std::optional<uint32_t> bitrateKbps;
  std::string codec;
  std::vector<uint8_t> peaks;
  uint64_t leadingSilenceMs = 0;
  uint64_t trailingSilenceMs = 0;
  uint64_t audibleStartMs = 0;
  uint64_t audibleEndMs = 0;
  uint64_t suggestedFadeInMs = 0;
  uint64_t suggestedFadeOutMs = 0;
  uint64_t suggestedOverlapMs = 0;

  bool operator==(const AudioAnalysis&) const = default;
};

struct WaveformData {
  std::vector<uint8_t> peaks;
  uint64_t durationMs = 0;
  bool operator==(const WaveformData&) const = default;
};

// The field number (1 to 29) of an AudioAnalysis key, matched exactly; 0 for a key to skip.
int visit_audio_analysis_field(std::string_view key);

// Appends the compact object form to `out`.
void serialize_audio_analysis(std::string& out, const AudioAnalysis& a);
std::string analysis_to_json(const AudioAnalysis& a);
// The answer of media_index_lookup: a JSON array of analyses in list order.
std::string serialize_analysis_list(const std::vector<AudioAnalysis>& list);
std::string waveform_to_json(const WaveformData& w);

// Readers of command arguments; each throws JsonReadError.
AudioAnalysis audio_analysis_from_object(const Json& v);
AudioAnalysis audio_analysis_from_array(const Json& v);
std::vector<AudioAnalysis> audio_analyses_from_value(const Json& v);

}  // namespace vz

// req on an optional field: absent from an object reads as none, but the array form needs the position.
template <>
inline constexpr auto vz::record_fields<vz::AudioAnalysis> = vz::fields(
    "AudioAnalysis", vz::def("integratedLufs", &AudioAnalysis::integratedLufs),
    vz::def("truePeakDb", &AudioAnalysis::truePeakDb), vz::req("path", &AudioAnalysis::path),
    vz::req("fileName", &AudioAnalysis::fileName), vz::req("title", &AudioAnalysis::title),
    vz::req("artist", &AudioAnalysis::artist), vz::req("album", &AudioAnalysis::album),
    vz::req("bpm", &AudioAnalysis::bpm), vz::req("bpmEstimated", &AudioAnalysis::bpmEstimated),
    vz::def("musicalKey", &AudioAnalysis::musicalKey), vz::def("camelotKey", &AudioAnalysis::camelotKey),
    vz::def("keyEstimated", &AudioAnalysis::keyEstimated), vz::def("keyConfidence", &AudioAnalysis::keyConfidence),
    vz::def("analysisVersion", &AudioAnalysis::analysisVersion), vz::req("durationMs", &AudioAnalysis::durationMs),
    vz::req("sampleRateHz", &AudioAnalysis::sampleRateHz), vz::req("channels", &AudioAnalysis::channels),
    vz::req("fileSizeBytes", &AudioAnalysis::fileSizeBytes), vz::def("fileModifiedMs", &AudioAnalysis::fileModifiedMs),
    vz::req("bitrateKbps", &AudioAnalysis::bitrateKbps), vz::req("codec", &AudioAnalysis::codec),
    vz::req("peaks", &AudioAnalysis::peaks), vz::req("leadingSilenceMs", &AudioAnalysis::leadingSilenceMs),
    vz::req("trailingSilenceMs", &AudioAnalysis::trailingSilenceMs),
    vz::req("audibleStartMs", &AudioAnalysis::audibleStartMs), vz::req("audibleEndMs", &AudioAnalysis::audibleEndMs),
    vz::req("suggestedFadeInMs", &AudioAnalysis::suggestedFadeInMs),
    vz::req("suggestedFadeOutMs", &AudioAnalysis::suggestedFadeOutMs),
    vz::req("suggestedOverlapMs", &AudioAnalysis::suggestedOverlapMs));

template <>
inline constexpr auto vz::record_fields<vz::WaveformData> = vz::fields(
    "WaveformData", vz::req("peaks", &WaveformData::peaks), vz::req("durationMs", &WaveformData::durationMs));
