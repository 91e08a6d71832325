// Command and reader side of the PCM taps and their channels (the render side is pcm_tap_rt.cpp).
#include "audio/pcm_tap.h"

#include <thread>

#include "audio/pcm_queue.h"

namespace vz {

// The sender count is how the reader tells a quiet channel from a finished one.
PcmSender::PcmSender(std::shared_ptr<detail::PcmQueue> q) : queue_(std::move(q)) {
  queue_->senders.fetch_add(1, std::memory_order_acq_rel);
}
// The moved-from sender keeps a null queue, so its destructor does not lower the count and the
// total stays right.
PcmSender::PcmSender(PcmSender&& o) noexcept : queue_(std::move(o.queue_)) {}
PcmSender& PcmSender::operator=(PcmSender&& o) noexcept {
  if (this != &o) {
    // The channel held until now loses this sender first; if it was the last one, its reader sees
    // Closed after draining.
    if (queue_) queue_->senders.fetch_sub(1, std::memory_order_acq_rel);
    queue_ = std::move(o.queue_);
  }
  return *this;
}
PcmSender::~PcmSender() {
  if (queue_) queue_->senders.fetch_sub(1, std::memory_order_acq_rel);
}

PcmReceiver::PcmReceiver(std::shared_ptr<detail::PcmQueue> q) : queue_(std::move(q)) {}
PcmReceiver::PcmReceiver(PcmReceiver&& o) noexcept : queue_(std::move(o.queue_)) {}
PcmReceiver& PcmReceiver::operator=(PcmReceiver&& o) noexcept {
  if (this != &o) {
    // Replacing a receiver counts as releasing it: senders of the old queue get Disconnected from
    // then on.
    if (queue_) queue_->receiver_alive.store(false, std::memory_order_release);
    queue_ = std::move(o.queue_);
  }
  return *this;
}
PcmReceiver::~PcmReceiver() {
  if (queue_) queue_->receiver_alive.store(false, std::memory_order_release);
}

// Head and tail are running counters, equal when the queue is empty; only the slot index wraps.
// With 96 slots, head 97 reads slot 1. The acquire load of tail makes the samples written before
// it visible.
PcmRecv PcmReceiver::try_recv(PcmChunk& out) {
  if (!queue_) return PcmRecv::Closed;
  detail::PcmQueue& q = *queue_;
  size_t head = q.head.load(std::memory_order_relaxed);
  size_t tail = q.tail.load(std::memory_order_acquire);
  if (head == tail) {
    if (q.senders.load(std::memory_order_acquire) > 0) return PcmRecv::Timeout;
    // The last sender may have sent just before leaving: look once more.
    tail = q.tail.load(std::memory_order_acquire);
    if (head == tail) return PcmRecv::Closed;
  }
  const PcmChunk& slot = q.slots[head % q.capacity];
  out.length = slot.length;
  std::copy(slot.samples.begin(), slot.samples.begin() + slot.length, out.samples.begin());
  // Head moves only after the copy, because this store lets the producer reuse the slot.
  q.head.store(head + 1, std::memory_order_release);
  return PcmRecv::Chunk;
}

// At least one attempt is made even with a zero timeout, and Closed returns at once without
// waiting out the time.
PcmRecv PcmReceiver::recv(PcmChunk& out, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    PcmRecv r = try_recv(out);
    if (r != PcmRecv::Timeout) return r;
    if (std::chrono::steady_clock::now() >= deadline) return PcmRecv::Timeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

size_t PcmReceiver::queued() const {
  if (!queue_) return 0;
  return queue_->tail.load(std::memory_order_acquire) - queue_->head.load(std::memory_order_acquire);
}

std::pair<PcmSender, PcmReceiver> make_pcm_channel(size_t capacity) {
  auto q = std::make_shared<detail::PcmQueue>(capacity);
  return {PcmSender(q), PcmReceiver(q)};
}

void PcmTap::lock_slot() {
  while (!try_lock_slot()) std::this_thread::yield();
}

void PcmTap::install(PcmSender sender) {
  lock_slot();
  PcmSender old = std::move(sender_);
  sender_ = std::move(sender);
  unlock_slot();
  // `old` is released here, outside the slot.
  dropped_.store(0, std::memory_order_relaxed);
  flush_request_.store(false, std::memory_order_release);
  // Switched on last, so a tap that was off sends nothing before its sender and counters are
  // ready.
  active_.store(true, std::memory_order_release);
}

void PcmTap::detach() {
  // A push that has already passed the active check either holds the slot, and is waited for
  // below, or finds no sender.
  active_.store(false, std::memory_order_release);
  lock_slot();
  PcmSender old = std::move(sender_);
  unlock_slot();
  flush_request_.store(false, std::memory_order_release);
}

void PcmTap::flush_and_detach() {
  request_flush();
  auto start = std::chrono::steady_clock::now();
  // The wait is bounded because finish_flush() comes from the render thread, which may not be
  // running.
  while (active() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  detach();
}

}  // namespace vz
