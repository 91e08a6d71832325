#include "broadcast/broadcast_engine.h"

namespace vz {

BroadcastController& engine_broadcast_controller(AudioEngine& engine) { return *engine.broadcast; }

broadcast::Outcome<BroadcastStatus> engine_broadcast_start(AudioEngine& engine, BroadcastConfig config) {
  if (auto failure = engine.open_master_output()) return broadcast::Outcome<BroadcastStatus>::fail(*failure);
  engine.last_error.reset();
  return engine_broadcast_controller(engine).start_broadcast(std::move(config));
}

BroadcastStatus engine_broadcast_stop(AudioEngine& engine) {
  BroadcastStatus status = engine_broadcast_controller(engine).stop_broadcast();
  engine.release_master_output();
  return status;
}

}  // namespace vz
