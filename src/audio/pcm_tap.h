// PCM taps of the master bus: 16-bit chunks handed from the render thread to a reader thread
// (the air recorder's writer, the LIVE session) through a bounded channel, never waiting.
//
// Reader side:
//     auto [sender, receiver] = vz::make_pcm_channel(vz::kRecordingChannelChunks);
//     tap->install(std::move(sender));             // command side, under the engine lock
//     vz::PcmChunk chunk;
//     while (true) {
//         auto got = receiver.recv(chunk, std::chrono::milliseconds(50));
//         if (got == vz::PcmRecv::Closed) break;     // every sender released and the queue drained
//         if (got == vz::PcmRecv::Chunk) use(chunk.data(), chunk.size());
//     }
// Dropping the receiver makes the tap switch itself off at its next chunk.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <span>
#include <utility>

namespace vz {

// 2,048 interleaved signed 16-bit samples (1,024 stereo frames) at 44,100 Hz, left first.
inline constexpr size_t kPcmChunkSamples = 2048;
// Queue lengths chosen by the installers.
inline constexpr size_t kRecordingChannelChunks = 96;
inline constexpr size_t kBroadcastChannelChunks = 192;

// A chunk always starts on a left sample and holds whole frames; only a recording flush makes a
// shorter one; it is never empty when received.
struct PcmChunk {
  std::array<int16_t, kPcmChunkSamples> samples{};
  uint32_t length = 0;  // samples in use

  const int16_t* data() const { return samples.data(); }
  size_t size() const { return length; }
  std::span<const int16_t> view() const { return {samples.data(), length}; }
};

// Float programme sample to 16 bits: clamp to [-1, 1], × 32,767, round half away from zero.
int16_t pcm_sample_from_float(float x);

namespace detail {
struct PcmQueue;
}

enum class PcmSend { Sent, Full, Disconnected };
enum class PcmRecv { Chunk, Timeout, Closed };

// Sending end. Move-only; the channel ends (for the reader) when the last sender is released.
class PcmSender {
 public:
  PcmSender() = default;
  PcmSender(PcmSender&&) noexcept;
  PcmSender& operator=(PcmSender&&) noexcept;
  PcmSender(const PcmSender&) = delete;
  PcmSender& operator=(const PcmSender&) = delete;
  ~PcmSender();
  explicit operator bool() const { return queue_ != nullptr; }
  // Never waits, never allocates: copies the samples into a preallocated slot.
  PcmSend try_send(const int16_t* samples, size_t count);

 private:
  friend std::pair<PcmSender, class PcmReceiver> make_pcm_channel(size_t);
  explicit PcmSender(std::shared_ptr<detail::PcmQueue> q);
  std::shared_ptr<detail::PcmQueue> queue_;
};

// Receiving end. Move-only; releasing it disconnects the senders.
class PcmReceiver {
 public:
  PcmReceiver() = default;
  PcmReceiver(PcmReceiver&&) noexcept;
  PcmReceiver& operator=(PcmReceiver&&) noexcept;
  PcmReceiver(const PcmReceiver&) = delete;
  PcmReceiver& operator=(const PcmReceiver&) = delete;
  ~PcmReceiver();
  // Waits up to `timeout` for the next chunk (polling; the sender never signals).
  PcmRecv recv(PcmChunk& out, std::chrono::milliseconds timeout);
  // Without waiting.
  PcmRecv try_recv(PcmChunk& out);
  size_t queued() const;

 private:
  friend std::pair<PcmSender, PcmReceiver> make_pcm_channel(size_t);
  explicit PcmReceiver(std::shared_ptr<detail::PcmQueue> q);
  std::shared_ptr<detail::PcmQueue> queue_;
};

// A bounded channel of `capacity` chunks, all preallocated here.
std::pair<PcmSender, PcmReceiver> make_pcm_channel(size_t capacity);

// One tap slot (the recording tap and the LIVE tap are both of this type; only the recording tap
// uses the flush request). Shared between the command side and the render thread.
class PcmTap {
 public:
  PcmTap() = default;
  PcmTap(const PcmTap&) = delete;
  PcmTap& operator=(const PcmTap&) = delete;

  // Command side. Installs a fresh sender (an old one is released), dropped = 0, no flush, on.
  void install(PcmSender sender);
  // Command side. Off first, then the sender is taken away and released.
  void detach();
  // Command side, recording tap: asks the render thread for the partial chunk, waits while the
  // tap is still on (1 ms steps, at most 100 ms), then detaches.
  void flush_and_detach();
  // Sets only the flush request (the caller waits and detaches itself).
  void request_flush() { flush_request_.store(true, std::memory_order_release); }

  bool active() const { return active_.load(std::memory_order_acquire); }
  uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  bool flush_requested() const { return flush_request_.load(std::memory_order_acquire); }

  // Render side: hands one chunk over without waiting; busy slot or full channel: counted drop;
  // reader gone: the tap switches itself off.
  void push(const int16_t* samples, size_t count);
  // Render side: the flush has been carried out.
  void finish_flush() { active_.store(false, std::memory_order_release); }

 private:
  bool try_lock_slot();
  void lock_slot();
  void unlock_slot();

  std::atomic<bool> slot_busy_{false};  // spin lock: the render thread only ever tries it
  PcmSender sender_;
  std::atomic<uint32_t> dropped_{0};
  std::atomic<bool> active_{false};
  std::atomic<bool> flush_request_{false};
};

using RecordingPcmTap = PcmTap;
using BroadcastPcmTap = PcmTap;

}  // namespace vz
