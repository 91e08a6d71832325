#include "ipc/app_context.h"

#include "audio/engine.h"

namespace vz {

// The states are registered in this order: UpdateState, PlacementState, AudioEngine, MicrophoneEngine,
// MicrophoneTestEngine, PrelistenEngine, TransitionPreviewEngine, NetworkProbeEngine.
void register_managed_states(StateRegistry& states) {
  states.emplace<AudioEngine>();
}

}  // namespace vz
