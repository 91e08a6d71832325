// Shape of the decoding source: a decoder thread (decoding_source.cpp) writes into a single-producer,
// single-consumer ring that the render side (decoding_source_rt.cpp) reads.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/playback/decoder.h"

namespace vz::playback::detail {

inline constexpr uint64_t kNoEnd = UINT64_MAX;

class DecodingSource final : public Source {
 public:
  DecodingSource(std::unique_ptr<Decoder> decoder, Nanos ahead);
  ~DecodingSource() override;
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  std::optional<Nanos> total_duration() const override { return duration_; }
  size_t read(float* out, size_t frames) override;
  bool exhausted() const override;
  SeekStatus seek(Nanos position) override;
  SeekStatus seek_progress() override;
  void release() override { released_.store(true, std::memory_order_release); }

 private:
  void run();  // the decoder thread
  // The decoder thread's sleep, cut short when the source is destroyed (the control side's signal).
  void nap(std::chrono::microseconds length);

  std::unique_ptr<Decoder> dec_;
  const uint16_t ch_;
  const uint32_t rate_;
  const std::optional<Nanos> duration_;
  const bool can_seek_;
  uint64_t cap_;  // frames, a power of two
  std::vector<float> ring_;

  std::atomic<uint64_t> write_{0};     // frames written (decoder thread)
  std::atomic<uint64_t> read_{0};      // frames read (render side)
  std::atomic<uint64_t> end_{kNoEnd};  // write index where the stream ends, once known
  std::atomic<int64_t> seek_target_{0};
  std::atomic<uint64_t> seek_request_{0};
  std::atomic<uint64_t> seek_done_{0};
  std::atomic<uint64_t> seek_done_write_{0};
  std::atomic<bool> seek_failed_{false};
  char seek_reason_[256] = {};
  std::atomic<bool> quit_{false};
  std::atomic<bool> released_{false};  // set by the render side: nothing will be read or sought again
  std::mutex quit_lock_;               // decoder thread and control side only
  std::condition_variable quit_signal_;

  // Render-side state.
  uint64_t requests_ = 0;
  uint64_t awaiting_ = 0;

  std::thread thread_;
};

}  // namespace vz::playback::detail
