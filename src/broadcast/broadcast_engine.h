// The LIVE broadcast's side of the audio engine: the engine's controller and the two operations that
// also touch the master bus.
#pragma once
#include "audio/engine.h"
#include "broadcast/broadcast_controller.h"

namespace vz {

// The controller of this engine (attached on first use, with the engine's LIVE tap). Under the
// engine's lock only.
BroadcastController& engine_broadcast_controller(AudioEngine& engine);

// Opens the master bus if needed, clears the engine's stored error and starts the broadcast.
Result<BroadcastStatus> engine_broadcast_start(AudioEngine& engine, BroadcastConfig config);
// Stops the broadcast, then releases the master bus when nothing else uses it; never fails.
BroadcastStatus engine_broadcast_stop(AudioEngine& engine);

}  // namespace vz
