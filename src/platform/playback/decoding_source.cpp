// The decoder thread of the decoding source: decodes ahead into the ring, carries out seeks, and sleeps
// while the ring is full. Once full, it waits until a quarter of the ring has been read and then fills it
// again in one go, so that a real-time reader costs a few wake-ups a second; its sleep adapts to how fast
// the ring drains, so a fast reader is never kept waiting long. Its sleeps end at once when the control
// side destroys the source (a stopped track's slot reclaimed), so that destruction never waits a sleep out.
// A source its reader has released (a stopped player's) keeps the thread asleep until it is destroyed.
#include <algorithm>
#include <cstring>

#include "platform/playback/decoding_source_impl.h"

namespace vz::playback {
namespace detail {

DecodingSource::DecodingSource(std::unique_ptr<Decoder> decoder, Nanos ahead)
    : dec_(std::move(decoder)),
      ch_(dec_->channels()),
      rate_(dec_->sample_rate()),
      duration_(dec_->total_duration()),
      can_seek_(dec_->can_seek()) {
  uint64_t want = std::max<uint64_t>(4096, frames_for(ahead, rate_));
  cap_ = 1;
  while (cap_ < want) cap_ <<= 1;
  ring_.assign(cap_ * ch_, 0.0f);
  thread_ = std::thread([this] { run(); });
}

DecodingSource::~DecodingSource() {
  {
    std::lock_guard held(quit_lock_);
    quit_.store(true, std::memory_order_release);
  }
  quit_signal_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DecodingSource::nap(std::chrono::microseconds length) {
  std::unique_lock held(quit_lock_);
  quit_signal_.wait_for(held, length, [this] { return quit_.load(std::memory_order_acquire); });
}

void DecodingSource::run() {
  constexpr size_t kChunk = 2048;
  std::vector<float> tmp(kChunk * ch_);
  uint64_t handled = 0;
  uint64_t floor = 0;  // after a seek the reader skips to here, so older frames count as read
  bool ended = false;
  std::chrono::microseconds pause(1000);
  const std::chrono::microseconds min_nap(50), max_nap(50000);
  bool refilling = true;  // decoding until the ring is full; then waiting until a quarter is free
  while (!quit_.load(std::memory_order_acquire)) {
    if (released_.load(std::memory_order_acquire)) {
      // Its reader is done with it (a stopped player): nothing is left to decode or seek, so the thread
      // sleeps until the source is destroyed instead of waking to look at a ring nobody reads.
      std::unique_lock held(quit_lock_);
      quit_signal_.wait(held, [this] { return quit_.load(std::memory_order_acquire); });
      break;
    }
    const uint64_t req = seek_request_.load(std::memory_order_acquire);
    if (req != handled) {
      handled = req;
      bool ok = true;
      try {
        dec_->seek(Nanos(seek_target_.load(std::memory_order_relaxed)));
      } catch (const std::exception& e) {
        ok = false;
        std::strncpy(seek_reason_, e.what(), sizeof seek_reason_ - 1);
      }
      if (ok) {
        ended = false;
        end_.store(kNoEnd, std::memory_order_relaxed);
      }
      seek_failed_.store(!ok, std::memory_order_relaxed);
      if (ok) floor = write_.load(std::memory_order_relaxed);
      seek_done_write_.store(write_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      seek_done_.store(req, std::memory_order_release);
      continue;
    }
    const uint64_t w = write_.load(std::memory_order_relaxed);
    // While a seek is in flight the reader reads nothing, and once it has taken it up it starts at
    // `floor`: either way nothing below max(read, floor) will be read again.
    const uint64_t space = cap_ - (w - std::max(read_.load(std::memory_order_acquire), floor));
    if (ended) {
      // Nothing to do until a seek; a slow poll keeps an ended source cheap.
      nap(std::chrono::milliseconds(10));
      continue;
    }
    if (space < kChunk) refilling = false;
    if (!refilling && space >= cap_ / 4) refilling = true;
    if (!refilling) {
      nap(pause);
      const uint64_t fill = w - std::max(read_.load(std::memory_order_acquire), floor);
      if (fill < cap_ / 2)
        pause = std::max(min_nap, pause / 2);
      else if (cap_ - fill < cap_ / 8)
        pause = std::min(max_nap, pause * 2);
      continue;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(space, kChunk));
    size_t got = 0;
    try {
      got = dec_->read(tmp.data(), want);
    } catch (const std::exception&) {
      got = 0;
      want = 1;  // a decoding failure ends the stream where it happened
    }
    const uint64_t mask = cap_ - 1;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(got, cap_ - (w & mask)));
    std::memcpy(ring_.data() + (w & mask) * ch_, tmp.data(), first * ch_ * sizeof(float));
    if (got > first) std::memcpy(ring_.data(), tmp.data() + first * ch_, (got - first) * ch_ * sizeof(float));
    write_.store(w + got, std::memory_order_release);
    if (got < want) {
      ended = true;
      end_.store(w + got, std::memory_order_release);
    }
  }
}

}  // namespace detail

SourcePtr decoding_source(std::unique_ptr<Decoder> decoder, Nanos ahead) {
  return std::make_unique<detail::DecodingSource>(std::move(decoder), ahead);
}

}  // namespace vz::playback
