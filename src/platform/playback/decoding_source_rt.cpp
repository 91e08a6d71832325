// Real-time code: the render side of the decoding source. It only copies from the ring and exchanges
// atomics with the decoder thread; decoding and file reading happen on that thread alone.
#include <algorithm>
#include <cstring>

#include "platform/playback/decoding_source_impl.h"

namespace vz::playback::detail {

SeekStatus DecodingSource::seek(Nanos position) {
  if (!can_seek_) return SeekStatus::failed("the stream cannot seek");
  seek_target_.store(std::max<int64_t>(0, position.count()), std::memory_order_relaxed);
  awaiting_ = ++requests_;
  seek_request_.store(awaiting_, std::memory_order_release);
  return seek_progress();
}

SeekStatus DecodingSource::seek_progress() {
  if (awaiting_ == 0) return SeekStatus::done();
  if (seek_done_.load(std::memory_order_acquire) != awaiting_) return SeekStatus::pending();
  awaiting_ = 0;
  if (seek_failed_.load(std::memory_order_relaxed)) return SeekStatus::failed(seek_reason_);
  // Everything before the decoder's new start is stale.
  read_.store(seek_done_write_.load(std::memory_order_relaxed), std::memory_order_release);
  return SeekStatus::done();
}

size_t DecodingSource::read(float* out, size_t frames) {
  if (awaiting_ != 0 && seek_progress().kind == SeekStatus::Pending) return 0;
  const uint64_t r = read_.load(std::memory_order_relaxed);
  const uint64_t w = write_.load(std::memory_order_acquire);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, w - r));
  const uint64_t mask = cap_ - 1;
  const size_t first = static_cast<size_t>(std::min<uint64_t>(n, cap_ - (r & mask)));
  std::memcpy(out, ring_.data() + (r & mask) * ch_, first * ch_ * sizeof(float));
  if (n > first) std::memcpy(out + first * ch_, ring_.data(), (n - first) * ch_ * sizeof(float));
  read_.store(r + n, std::memory_order_release);
  return n;
}

bool DecodingSource::exhausted() const {
  if (awaiting_ != 0) return false;
  const uint64_t end = end_.load(std::memory_order_acquire);
  return end != kNoEnd && read_.load(std::memory_order_relaxed) >= end;
}

}  // namespace vz::playback::detail
