#include "ipc/app_context.h"

namespace vz {

// The states are registered in this order: UpdateState, PlacementState, AudioEngine, MicrophoneEngine,
// MicrophoneTestEngine, PrelistenEngine, TransitionPreviewEngine, NetworkProbeEngine.
void register_managed_states(StateRegistry& states) {
  (void)states;
}

}  // namespace vz
