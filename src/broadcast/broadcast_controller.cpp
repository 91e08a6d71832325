/*
 * Runs at most one current LIVE session, on a thread of its own, and keeps the status record that
 * callers get as copies. A start validates the request, installs the sending end of a PCM channel
 * in the tap and gives the receiving end to the session thread. Status and now-playing text pass
 * between the two sides through shared cells. A stop signals the thread, waits briefly and either
 * joins it or abandons it, so whatever the thread uses is shared or moved into it and never
 * reached through the controller.
 */
#include "broadcast/broadcast_controller.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "broadcast/broadcast_text.h"
#include "service/station_text.h"

namespace vz {
namespace {

// An unset start gives 0, and so does a start later than the current clock reading, where the
// unsigned subtraction would wrap to a huge duration.
uint64_t elapsed_since(const std::optional<uint64_t>& started) {
  if (!started) return 0;
  const uint64_t now = broadcast::unix_now_ms();
  return now < *started ? 0 : now - *started;
}

template <class Cell, class F>
void write_cell(Cell& cell, F&& f) {
  try {
    cell.write(std::forward<F>(f));
  } catch (...) {
    // the cell is unusable from now on; its writes are skipped
  }
}

}  // namespace

// The end of a session's thread, as the stop waits for it.
struct BroadcastSessionEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;

  void mark() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate covers a mark() that ran before the wait began as well as spurious wakeups;
    // the result is false only if the thread has still not ended at the limit.
    return changed.wait_for(lock, limit, [this] { return ended; });
  }
};

BroadcastController::BroadcastController(std::shared_ptr<BroadcastPcmTap> tap, LiveEncoderSource encoders)
    : tap_(std::move(tap)),
      status_(std::make_shared<broadcast::StatusCell>()),
      pending_metadata_(std::make_shared<broadcast::TextCell>()),
      encoders_(std::move(encoders)) {}

BroadcastController::~BroadcastController() { (void)stop_broadcast(); }

Result<BroadcastStatus> BroadcastController::start_broadcast(BroadcastConfig config) {
  using O = Result<BroadcastStatus>;
  // Whatever reconnect settings the caller passed are replaced here: reconnecting is on, with both
  // the initial and the maximum delay at 3 seconds.
  config.reconnectEnabled = true;
  config.reconnectInitialSeconds = 3;
  config.reconnectMaximumSeconds = 3;

  auto login = service::validate_station_login(config.stationLogin);
  if (!login) return O::error(service::kBadLoginText);
  if (config.password.empty() || config.password.size() > 512 || service::has_control_char(config.password))
    return O::error(kBadPasswordText);
  if (encoders_.validate_bitrate) {
    Result<void> bitrate = encoders_.validate_bitrate(config.bitrateKbps);
    if (!bitrate.ok()) return O::error(bitrate.error_text());
  }
  if (!config.allowUnencryptedLegacy) return O::error(kLegacyConsentText);
  if (!encoders_.load) return O::error("MP3-компонент недоступен");
  auto encoder = encoders_.load(config.bitrateKbps);
  if (!encoder.ok()) return O::error(encoder.error_text());

  // The checks and the encoder load come first, so a start refused by them leaves the running
  // session and its status untouched.
  if (session_) (void)stop_broadcast();

  config.stationLogin = *login;
  config.metadata = service::normalize_metadata_text(config.metadata);

  BroadcastStatus fresh;
  fresh.state = "connecting";
  fresh.target = broadcast::live_target_text(config.stationLogin, config.server);
  fresh.startedAtMs = broadcast::unix_now_ms();
  fresh.metadata = config.metadata;
  fresh.bitrateKbps = config.bitrateKbps;
  // Both cells are filled before the thread exists, so this fresh record cannot overwrite anything
  // the new session writes.
  write_cell(*status_, [&](BroadcastStatus& s) { s = fresh; });
  write_cell(*pending_metadata_, [&](std::string& t) { t = config.metadata; });

  auto [sender, receiver] = make_pcm_channel(kBroadcastChannelChunks);
  tap_->install(std::move(sender));

  auto stop = std::make_shared<broadcast::StopSignal>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<BroadcastSessionEnd>();
  broadcast::SessionInputs inputs;
  const uint32_t kbps = config.bitrateKbps;
  inputs.config = std::move(config);
  inputs.chunks = std::move(receiver);
  inputs.stop = stop;
  inputs.abandoned = abandoned;
  inputs.status = status_;
  inputs.pending_metadata = pending_metadata_;
  inputs.first_encoder = std::move(encoder).value();
  auto load = encoders_.load;
  // Captures copies of the loader and the bitrate instead of this, because an abandoned session
  // can outlive the controller.
  inputs.load_encoder = [load, kbps] { return load(kbps); };

  std::thread thread;
  try {
    thread = std::thread([inputs = std::move(inputs), tap = tap_, owner = tap_owner_, abandoned, ended]() mutable {
      try {
        broadcast::run_broadcast_session(std::move(inputs));
      } catch (...) {
        // a failure inside the session ends it; the stop swallows it
      }
      {
        // The check and the detach share one lock with the stop that sets the flag. Either this
        // detach finishes before the stop gives the session up, or it does not happen; otherwise a
        // late thread could remove the sender that the next start installed.
        std::lock_guard lock(*owner);
        if (!abandoned->load()) tap->detach();
      }
      // Comes after the detach, so a stop that sees the mark has only the thread's return left to
      // join.
      ended->mark();
    });
  } catch (const std::system_error& e) {
    tap_->detach();
    return O::error(std::string("Не удалось запустить LIVE-сессию: ") + e.what());
  }
  session_ = Session{stop, abandoned, ended, std::move(thread)};
  return broadcast_status_snapshot();
}

BroadcastStatus BroadcastController::stop_broadcast() {
  if (!session_) {
    tap_->detach();
    return broadcast_status_snapshot();
  }
  // Moving the session out leaves a non-joinable thread behind for reset() to destroy; destroying
  // a joinable std::thread would terminate the program.
  Session session = std::move(*session_);
  session_.reset();
  std::string was;
  write_cell(*status_, [&](BroadcastStatus& s) {
    // The previous state is kept because "stopping" replaces it, and the final write below needs
    // it to recognise a connection attempt that was cut short.
    was = s.state;
    s.state = "stopping";
  });
  session.stop->set();
  tap_->detach();
  bool given_up = false;
  if (session.ended->wait_for(kStopWait)) {
    if (session.thread.joinable()) session.thread.join();
  } else {
    {
      std::lock_guard lock(*tap_owner_);
      session.abandoned->store(true);
    }
    if (session.thread.joinable()) session.thread.detach();
    given_up = true;
  }
  write_cell(*status_, [&](BroadcastStatus& s) {
    // A connection attempt that the stop cut short counts as cancelled, as the session itself records.
    if (given_up && (was == "connecting" || was == "reconnecting")) s.lastError = broadcast::kCancelledText;
    s.state = "idle";
    // Freezes the duration: snapshots recompute it only while the state is not "idle", so a
    // session started at 1,000 ms and stopped at 61,000 ms goes on showing 60,000.
    s.durationMs = elapsed_since(s.startedAtMs);
    s.connectedAtMs.reset();
  });
  return broadcast_status_snapshot();
}

BroadcastStatus BroadcastController::broadcast_status_snapshot() const {
  // A cell that cannot be read yields a default record instead of an error.
  BroadcastStatus s = status_->read().value_or(BroadcastStatus{});
  s.droppedPcmChunks = tap_->dropped();
  if (s.state != "idle") s.durationMs = elapsed_since(s.startedAtMs);
  return s;
}

BroadcastStatus BroadcastController::update_broadcast_metadata(std::string_view text) {
  const std::string normalised = service::normalize_metadata_text(text);
  // Without a session the text merely waits in the cell, and the next start replaces it with the
  // text from its own configuration.
  write_cell(*pending_metadata_, [&](std::string& t) { t = normalised; });
  write_cell(*status_, [&](BroadcastStatus& s) { s.metadata = normalised; });
  return broadcast_status_snapshot();
}

std::unique_ptr<BroadcastController> new_broadcast_controller(std::shared_ptr<BroadcastPcmTap> tap) {
  return std::make_unique<BroadcastController>(std::move(tap), mp3_component_encoder_source());
}

}  // namespace vz
