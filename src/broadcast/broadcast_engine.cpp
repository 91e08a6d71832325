#include "broadcast/broadcast_engine.h"

namespace vz {

BroadcastController& engine_broadcast_controller(AudioEngine& engine) {
  // This is the only place that attaches a link to an engine, so the link is always a controller.
  return static_cast<BroadcastController&>(engine.live_tap().link(
      [](std::shared_ptr<BroadcastPcmTap> tap) { return new_broadcast_controller(std::move(tap)); }));
}

Result<BroadcastStatus> engine_broadcast_start(AudioEngine& engine, BroadcastConfig config) {
  if (auto opened = engine.open_master_output(); !opened) return opened.failure();
  engine.clear_error();
  return engine_broadcast_controller(engine).start_broadcast(std::move(config));
}

BroadcastStatus engine_broadcast_stop(AudioEngine& engine) {
  BroadcastStatus status = engine_broadcast_controller(engine).stop_broadcast();
  engine.release_master_output();
  return status;
}

}  // namespace vz
