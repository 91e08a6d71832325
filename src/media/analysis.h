// The one-pass analysis of an audio file: loudness, true peak, tempo, key, silences, fades and outline.
#pragma once

#include <string>

#include "platform/core/result.h"
#include "records/analysis_records.h"

namespace vz::media {

// Decodes the whole file once; the error texts are meant for the user.
Result<AudioAnalysis> analyze_audio_file(const std::string& path);

}  // namespace vz::media
