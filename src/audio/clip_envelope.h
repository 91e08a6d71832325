// The source that plays one clip's part of a transition preview window: the clip's gain and its linear
// fades, anchored to the clip's own cue-in and cue-out.
#pragma once

#include <cstdint>

#include "platform/playback/source.h"

namespace vz {

struct ClipEnvelopeParams {
  uint64_t clip_offset_ms = 0;  // position inside the clip, from its cue-in, where this playback starts
  uint64_t clip_length_ms = 0;  // cue-out − cue-in
  uint64_t fade_in_ms = 0;
  uint64_t fade_out_ms = 0;
  float gain = 1.0f;
};

// The envelope factor at `p` ms into the clip.
float clip_envelope_at(double p, const ClipEnvelopeParams& params);

// Wraps the clip's positioned, gained and cut source. Seeking is refused.
playback::SourcePtr clip_envelope(playback::SourcePtr inner, const ClipEnvelopeParams& params);

}  // namespace vz
