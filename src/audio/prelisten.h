// Pre-listen (PFL): one file on the preview output, with pause, seek and volume.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/preview_output.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"
#include "records/microphone_records.h"

namespace vz {

// The managed state of the pre-listen.
struct PrelistenEngine {
  PreviewOutput output;  // declared first: destroyed after the sink
  std::optional<std::string> path;
  std::shared_ptr<playback::Sink> sink;
  uint64_t duration_ms = 0;
};

// Replaces whatever plays with `path` from `position_ms`; `fallback_duration_ms` serves when the decoder
// knows no length.
Result<PrelistenStatus> start_prelisten(PrelistenEngine& pfl, const std::string& path,
                                        const std::optional<std::string>& device_name, float volume,
                                        uint64_t fallback_duration_ms, uint64_t position_ms);
PrelistenStatus pause_prelisten(PrelistenEngine& pfl, bool paused);
Result<PrelistenStatus> seek_prelisten(PrelistenEngine& pfl, uint64_t position_ms);
void stop_prelisten(PrelistenEngine& pfl);
PrelistenStatus prelisten_status(const PrelistenEngine& pfl);
void set_prelisten_volume(PrelistenEngine& pfl, float volume);

}  // namespace vz
