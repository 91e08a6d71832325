// One application's sound from the PulseAudio server without touching the user's routing: a record
// stream on the sink's monitor for every playback stream (sink input) whose process belongs to the
// captured application (`pa_stream_set_monitor_stream`), 16-bit stereo at 44,100 Hz asked of the
// server; streams that appear later are added through the server's subscription. Each capture runs its
// own threaded main loop; every callback comes on that loop's thread. Failure codes are the server's
// error numbers in the 0x8007xxxx form.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::process_loopback {

inline constexpr uint32_t kRate = 44100;
inline constexpr uint16_t kChannels = 2;

uint32_t server_error_code(int pa_error);

// The sound server's protocol version; none when it cannot be reached. Per-stream monitor capture
// needs version 13 or later.
inline constexpr uint32_t kMonitorStreamProtocol = 13;
std::optional<uint32_t> server_protocol_version();

// Processes that have a playback stream now, with the stream's application name (empty when none is
// reached or known).
struct PlayingProcess {
  uint32_t pid = 0;
  std::string application_name;
};
std::vector<PlayingProcess> playing_processes();

struct Events {
  // Whether a playback stream of this process is captured; asked when a stream appears.
  std::function<bool(uint32_t pid)> belongs;
  // Interleaved frames of one captured stream (`frames` null: that many frames of silence). Real-time:
  // runs on the capture's loop thread for every block.
  std::function<void(uint32_t stream, const int16_t* frames, size_t count)> on_data;
  // A captured stream ended (its playback stream went away or moved).
  std::function<void(uint32_t stream)> on_stream_end;
  // The server dropped captured data (the capture fell behind).
  std::function<void()> on_discontinuity;
  // Once: the connection and the streams of the processes already playing are ready (0) or the
  // activation failed (its code). Released right after it ran.
  std::function<void(uint32_t error)> on_ready;
};

class Capture {
 public:
  // Starts connecting (nothing waits here). Null with `error` set when the request cannot be made.
  static std::unique_ptr<Capture> begin(Events events, uint32_t& error);
  virtual ~Capture() = default;  // disconnects and joins the loop thread
  // From now on data flows to on_data (before, it is read and dropped).
  virtual void start() = 0;
  // Set once the connection to the server failed after the activation; the code in `error`.
  virtual bool failed(uint32_t& error) const = 0;
  // Whether every stream carries 16-bit stereo 44,100 Hz as asked.
  virtual bool format_ok() const = 0;
  // Captured streams open now.
  virtual size_t stream_count() const = 0;
};

}  // namespace vz::process_loopback
