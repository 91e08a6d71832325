#include "broadcast/broadcast_engine.h"

#include <map>
#include <mutex>

namespace vz {

// AudioEngine has no member for its controller yet; until it holds one (created by its constructor
// from `broadcast_tap`), each engine's controller lives here, keyed by the engine's LIVE tap (the
// controller keeps the tap alive, so a later engine never gets the same tap address). The managed
// engine lives until the process ends; a controller left by an engine that ended before is stopped
// and dropped when the next engine at its address asks.
BroadcastController& engine_broadcast_controller(AudioEngine& engine) {
  static std::mutex mutex;
  static auto* controllers = new std::map<const AudioEngine*, std::unique_ptr<BroadcastController>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*controllers)[&engine];
  if (!slot || slot->tap() != engine.broadcast_tap) slot = new_broadcast_controller(engine.broadcast_tap);
  return *slot;
}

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
