// The master bus and its output device: the output stream that plays the master chain, the player
// mixer every player and overlay joins, the device chosen and the one the open bus plays on, the
// master meters and the master and monitor volumes. It runs under the engine's lock on the command
// thread; the render thread (master_chain_rt.cpp) shares with it only the meter and volume cells.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "audio/call_mix_state.h"
#include "audio/master_chain.h"
#include "audio/pcm_tap.h"
#include "audio/voice_ring_rt.h"
#include "platform/core/result.h"
#include "platform/playback/mixer.h"
#include "platform/playback/output.h"
#include "records/playout_records.h"

namespace vz {

class MasterBus {
 public:
  // What the other parts hand the chain each time the bus opens: the taps, the host channel's ring and
  // the call mixer's shared block.
  struct Feeds {
    std::shared_ptr<RecordingPcmTap> recording_tap;
    std::shared_ptr<BroadcastPcmTap> live_tap;
    std::shared_ptr<VoiceRing> voice_ring;
    std::shared_ptr<CallMixShared> call_mix;
  };
  explicit MasterBus(Feeds feeds);
  ~MasterBus();
  MasterBus(const MasterBus&) = delete;
  MasterBus& operator=(const MasterBus&) = delete;

  // Opens the chosen device (none: the system's default) with the master chain on it; an open bus
  // stays as it is.
  Result<void> open();
  // Closes the output and the player mixer; the meters fall to zero.
  void close();
  bool is_open() const { return output_ && mixer_; }
  // The player mixer of the open bus, else null.
  const std::shared_ptr<playback::Mixer>& mixer() const { return mixer_; }

  // Output device: ok when `name` (none: the system's default) is among the output devices now.
  static Result<void> check_device(const std::optional<std::string>& name);
  // The device the next opening uses (the bus must be closed for it to count).
  void select_device(std::optional<std::string> name) { selected_name_ = std::move(name); }
  // The one chosen (none: the system's default) and the one the open bus plays on.
  const std::optional<std::string>& selected_device() const { return selected_name_; }
  const std::optional<std::string>& open_device() const { return open_name_; }

  // The master volume (not finite → 0, clamped to 0..1.5) and the monitor's (0..1, not finite → 0).
  void set_volume(float volume);
  void set_monitor_volume(float volume);
  float monitor_volume() const { return monitor_volume_->load(); }

  // Its part of the status: volume, meters (a clip is reported once), readiness, format, device.
  void fill_status(AudioStatus& s) const;

 private:
  Feeds feeds_;
  std::unique_ptr<playback::PlaybackOutput> output_;
  std::shared_ptr<playback::Mixer> mixer_;
  std::optional<std::string> selected_name_;
  std::optional<std::string> open_name_;
  std::shared_ptr<MasterLevels> levels_;
  std::shared_ptr<MasterMeterPair> mixer_meter_;
  std::shared_ptr<F32Cell> monitor_volume_;
  std::shared_ptr<F32Cell> volume_cell_;
  float volume_ = 1.0f;
};

}  // namespace vz
