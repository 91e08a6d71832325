// The level outline of one audio file for the waveform displays: at most 16,384 bytes and the duration.
#pragma once

#include <string>

#include "platform/core/result.h"
#include "records/analysis_records.h"

namespace vz::media {

inline constexpr size_t kWaveformBytes = 16384;

Result<WaveformData> compute_audio_waveform(const std::string& path);

}  // namespace vz::media
