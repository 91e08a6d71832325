#include "broadcast/broadcast_engine.h"

namespace vz {

BroadcastController& engine_broadcast_controller(AudioEngine& engine) {
  // This is the only place that attaches a link to an engine, so the link is always a controller.
  if (!engine.live_broadcast) engine.live_broadcast = new_broadcast_controller(engine.broadcast_tap);
  return static_cast<BroadcastController&>(*engine.live_broadcast);
}

Result<BroadcastStatus> engine_broadcast_start(AudioEngine& engine, BroadcastConfig config) {
  if (auto failure = engine.open_master_output()) return fail(*failure);
  engine.last_error.reset();
  return engine_broadcast_controller(engine).start_broadcast(std::move(config));
}

BroadcastStatus engine_broadcast_stop(AudioEngine& engine) {
  BroadcastStatus status = engine_broadcast_controller(engine).stop_broadcast();
  engine.release_master_output();
  return status;
}

}  // namespace vz
