// The crossfade preview: the end of an outgoing track into the start of an incoming one on the preview
// output, with up to two seconds before and after the overlap. Its state lives in the audio engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine.h"
#include "audio/preview_output.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"

namespace vz {

// The running or last preview, held by the engine as its EnginePreview.
class CrossfadePreview final : public EnginePreview {
 public:
  CrossfadePreview(PreviewOutput output, std::shared_ptr<playback::Sink> outgoing,
                   std::shared_ptr<playback::Sink> incoming)
      : output_(std::move(output)), outgoing_(std::move(outgoing)), incoming_(std::move(incoming)) {}
  void stop() override;
  bool has_sound() const override;

 private:
  PreviewOutput output_;  // declared first: destroyed after the players
  std::shared_ptr<playback::Sink> outgoing_;
  std::shared_ptr<playback::Sink> incoming_;
};

struct CrossfadeRequest {
  std::string outgoing_path;
  std::string incoming_path;
  uint64_t overlap_ms = 0;
  uint64_t fade_out_ms = 0;
  uint64_t fade_in_ms = 0;
  std::optional<uint64_t> outgoing_cue_in_ms{};
  std::optional<uint64_t> outgoing_cue_out_ms{};
  std::optional<uint64_t> incoming_cue_in_ms{};
  std::optional<uint64_t> incoming_cue_out_ms{};
};

// Timings of one preview, all in ms.
struct CrossfadePlan {
  uint64_t out_start, out_length, in_start, in_length;
  uint64_t overlap, pre_roll, post_roll, total;
  uint64_t fade_out, fade_in;
};
// Start and playable length of a track from its cue points and its duration (0 = unknown).
void track_span(std::optional<uint64_t> cue_in, std::optional<uint64_t> cue_out, uint64_t duration_ms, uint64_t& start,
                uint64_t& length);
CrossfadePlan plan_crossfade(const CrossfadeRequest& r, uint64_t out_duration_ms, uint64_t in_duration_ms);
// The two players' gains at `t` ms into the preview (before the pre-roll has passed: 1 and 0).
void crossfade_gains(const CrossfadePlan& plan, uint64_t t, float& g_out, float& g_in);

// Stops the previous preview in `slot` and starts this one on the named preview device (none: the
// default output) at `volume`; answers its length in ms.
Result<uint64_t> preview_crossfade(std::unique_ptr<EnginePreview>& slot, const std::optional<std::string>& device_name,
                                   float volume, const CrossfadeRequest& request);
void stop_crossfade_preview(std::unique_ptr<EnginePreview>& slot);

}  // namespace vz
