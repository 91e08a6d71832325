// The LIVE broadcast's state inside the audio engine: the status record, the now-playing text the
// session is to announce, the LIVE tap's slot on the master chain and the running session.
//
// The broadcast subsystem attaches one controller to the audio engine on first use
// (engine_broadcast_controller), handing it the LIVE tap that the master chain feeds; the engine keeps it
// for its whole life. Every call below is made under the engine's lock, on the command thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/engine.h"
#include "audio/pcm_tap.h"
#include "platform/core/result.h"
#include "broadcast/live_session.h"
#include "records/broadcast_records.h"

namespace vz {

// Where the controller gets its MP3 encoders from.
struct LiveEncoderSource {
  std::function<Result<void>(uint32_t kbps)> validate_bitrate;
  std::function<Result<std::unique_ptr<broadcast::LiveEncoder>>(uint32_t kbps)> load;
};
// The MP3 encoder component (validate_mp3_bitrate, load_mp3_component).
LiveEncoderSource mp3_component_encoder_source();

struct BroadcastSessionEnd;  // the end of a session's thread

class BroadcastController final : public LiveBroadcastLink {
 public:
  BroadcastController(std::shared_ptr<BroadcastPcmTap> tap, LiveEncoderSource encoders);
  // Stops a running session (stop_broadcast_on_drop).
  ~BroadcastController() override;
  BroadcastController(const BroadcastController&) = delete;
  BroadcastController& operator=(const BroadcastController&) = delete;

  // Checks the configuration, loads an encoder, replaces a running session and starts the LIVE session.
  Result<BroadcastStatus> start_broadcast(BroadcastConfig config);
  // Ends the session and detaches the tap; never fails. The session is told at once and its socket waits
  // end with it; a session held up where no stop reaches (the station check, name resolution) is left
  // to end by itself after kStopWait, writing nothing more: the stop never waits on the server.
  BroadcastStatus stop_broadcast();
  // A copy of the status with the running duration and the tap's dropped count filled in.
  BroadcastStatus broadcast_status_snapshot() const;
  // Stores the normalised now-playing text; a running session announces it.
  BroadcastStatus update_broadcast_metadata(std::string_view text);

  const std::shared_ptr<BroadcastPcmTap>& tap() const { return tap_; }

 private:
  struct Session {
    std::shared_ptr<broadcast::StopSignal> stop;
    std::shared_ptr<std::atomic<bool>> abandoned;
    std::shared_ptr<BroadcastSessionEnd> ended;
    std::thread thread;
  };

  std::shared_ptr<BroadcastPcmTap> tap_;
  std::shared_ptr<broadcast::StatusCell> status_;
  std::shared_ptr<broadcast::TextCell> pending_metadata_;
  std::optional<Session> session_;
  LiveEncoderSource encoders_;
  // Held while a session's thread detaches the tap at its end and while a stop gives a session up, so
  // that a session given up never detaches the tap of the next one.
  std::shared_ptr<std::mutex> tap_owner_ = std::make_shared<std::mutex>();
};

// The controller of a new engine: idle status, no session, encoders from the MP3 component.
std::unique_ptr<BroadcastController> new_broadcast_controller(std::shared_ptr<BroadcastPcmTap> tap);

// How long a stop waits for the session's thread to end before leaving it to end by itself.
inline constexpr std::chrono::milliseconds kStopWait{50};

inline constexpr const char* kBadPasswordText = "Некорректный пароль вещания";
inline constexpr const char* kLegacyConsentText =
    "Для порта 9000 требуется явное подтверждение legacy SOURCE без проверенного TLS";

}  // namespace vz
