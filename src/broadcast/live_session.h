// The LIVE session: one plain thread per broadcast that checks the station over HTTPS, connects to the
// LIVE server with a source request, encodes the LIVE tap's chunks to MP3, writes them to the socket,
// announces now-playing changes, and reconnects every 3 s after failures that are not fatal.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/pcm_tap.h"
#include "broadcast/broadcast_net.h"
#include "platform/core/result.h"
#include "records/broadcast_records.h"

namespace vz::broadcast {

// A value behind its own small mutex, held only for single updates. A writer that throws while holding
// it leaves the value unusable: later writes are skipped and reads answer none.
template <class T>
class SharedCell {
 public:
  SharedCell() = default;
  explicit SharedCell(T v) : value_(std::move(v)) {}

  template <class F>
  void write(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return;
    try {
      f(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  std::optional<T> read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return std::nullopt;
    return value_;
  }
  // The same, skipped when `skip` is set (read under the value's lock, so that a writer that sets the flag
  // and then writes itself always comes last).
  template <class F>
  void write_unless(const std::atomic<bool>& skip, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_ || skip.load()) return;
    try {
      f(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  void poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

using StatusCell = SharedCell<BroadcastStatus>;
using TextCell = SharedCell<std::string>;

// The MP3 encoder as the session uses it (one thread at a time).
class LiveEncoder {
 public:
  virtual ~LiveEncoder() = default;
  // Appends the MP3 bytes of interleaved stereo samples (an even count) to `out`.
  virtual Result<void> encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) = 0;
  // Flushes in the mode that keeps the encoder usable, appending to `out`.
  virtual Result<void> flush_nogap(std::vector<uint8_t>& out) = 0;
};
// Loads a new encoder at the configured bitrate, 44,100 Hz stereo, or answers the loader's message.
using EncoderLoader = std::function<Result<std::unique_ptr<LiveEncoder>>()>;

struct SessionInputs {
  BroadcastConfig config;  // login trimmed, metadata normalised, reconnect forced on
  PcmReceiver chunks;
  std::shared_ptr<StopSignal> stop;
  // Set when the stop no longer waits for this session: from then on it writes no status.
  std::shared_ptr<std::atomic<bool>> abandoned;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<TextCell> pending_metadata;
  std::unique_ptr<LiveEncoder> first_encoder;  // used for the first connection
  EncoderLoader load_encoder;                  // every later attempt loads a fresh one
};

// The thread body; returns when stopped or when the session gives up.
void run_broadcast_session(SessionInputs inputs);

// The source request, byte for byte.
std::string source_request(const BroadcastConfig& config);
// Success, or the message for the server's reply line.
Result<void> classify_live_reply(std::string_view line);
// True when the message ends automatic reconnection.
bool is_fatal_broadcast_error(std::string_view message);

// Unix milliseconds now (0 before 1970).
uint64_t unix_now_ms();

inline constexpr const char* kCancelledText = "Подключение отменено оператором";
inline constexpr const char* kAudioWriteFailedText = "LIVE-сервер разорвал передачу аудио";

}  // namespace vz::broadcast
