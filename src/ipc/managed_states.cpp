#include "ipc/app_context.h"

#include "main_window/placement.h"

#include "audio/engine.h"
#include "diagnostics/network_probe.h"
#include "audio/prelisten.h"
#include "audio/transition_preview.h"
#include "microphone/microphone_engine.h"
#include "microphone/microphone_test.h"
#include "updater/update_state.h"

namespace vz {

// The states are registered in this order: UpdateState, PlacementState, AudioEngine, MicrophoneEngine,
// MicrophoneTestEngine, PrelistenEngine, TransitionPreviewEngine, NetworkProbeEngine.
void register_managed_states(StateRegistry& states) {
  states.emplace<UpdateState>();
  states.emplace<PlacementState>();
  states.emplace<AudioEngine>();
  states.emplace<MicrophoneEngine>();
  states.emplace<MicrophoneTestEngine>();
  states.emplace<PrelistenEngine>();
  states.emplace<TransitionPreviewEngine>();
  states.emplace<NetworkProbeEngine>();
}

}  // namespace vz
