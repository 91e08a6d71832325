// Transition preview: one to three clips on a common time line, mixed and played once over a window of
// at most two minutes on the preview output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/preview_output.h"
#include "platform/core/result.h"
#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"
#include "records/preview_records.h"

namespace vz {

// The managed state of the transition preview.
struct TransitionPreviewEngine {
  PreviewOutput output;  // declared first: destroyed after the sinks
  std::vector<std::shared_ptr<playback::Sink>> sinks;
};

inline constexpr int64_t kPreviewTimelineLimitMs = 259'200'000;  // 72 hours
inline constexpr int64_t kPreviewWindowLimitMs = 120'000;

// Checks the request, then replaces the running preview; answers the window length in ms.
Result<uint64_t> start_transition_preview(TransitionPreviewEngine& tp, const std::vector<PreviewClip>& clips,
                                          int64_t start_ms, int64_t end_ms,
                                          const std::optional<std::string>& device_name, float volume);
void stop_transition_preview(TransitionPreviewEngine& tp);
// True while a sink still has sound queued.
bool transition_preview_sounding(const TransitionPreviewEngine& tp);

// Opens a clip's file with its decoder; the error is the text the user sees.
Result<std::unique_ptr<playback::Decoder>> open_transition_file(const std::string& path);

}  // namespace vz
