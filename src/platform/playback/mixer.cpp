// Control side of the mixer and the player sinks: adding, appending, reclaiming and the seek handshake.
#include <stdexcept>
#include <thread>

#include "platform/playback/adapters.h"
#include "platform/playback/mixer_impl.h"

namespace vz::playback {
namespace detail {

// Control threads hand sources to the render side through two structures: the mixer's slot array
// and each sink's queue. Both pass raw pointers whose ownership moves with a release store, and
// both are deleted only here, once the render side has marked them finished. A sink is a source
// that sits in a mixer slot, while its handle steers it through atomics. Seeks are numbered
// requests that the caller waits on.
SourcePtr make_mixer_output(std::shared_ptr<MixerImpl> m);

MixerImpl::MixerImpl(uint16_t ch, uint32_t rate) : ch_(ch), rate_(rate), scratch_(kBlockFrames * ch) {}

MixerImpl::~MixerImpl() {
  // Slot states are not consulted: whatever a slot still owns goes, and deleting the null of a
  // free slot does nothing.
  for (Slot& s : slots_) {
    delete s.source;
    s.source = nullptr;
  }
}

bool MixerImpl::add(SourcePtr source) {
  if (!source) return false;
  source = convert(std::move(source), ch_, rate_);
  std::lock_guard g(control_);
  reclaim_locked();
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.state.load(std::memory_order_acquire) != Free) continue;
    // Raised before the slot turns Active, so the render side's bound already covers it: taking
    // slot 3 for the first time lifts the bound from 3 to 4.
    if (in_use_.load(std::memory_order_relaxed) <= i) in_use_.store(i + 1, std::memory_order_release);
    s.source = source.release();
    s.state.store(Active, std::memory_order_release);
    return true;
  }
  return false;
}

void MixerImpl::reclaim() {
  std::lock_guard g(control_);
  reclaim_locked();
}

void MixerImpl::reclaim_locked() {
  for (Slot& s : slots_) {
    if (s.state.load(std::memory_order_acquire) != Finished) continue;
    delete s.source;
    s.source = nullptr;
    // Free is stored last, after the pointer is cleared, because it opens the slot to the next
    // add().
    s.state.store(Free, std::memory_order_release);
  }
}

size_t MixerImpl::active() const {
  size_t n = 0;
  for (const Slot& s : slots_) n += s.state.load(std::memory_order_acquire) == Active;
  return n;
}

SinkCore::SinkCore(uint16_t ch, uint32_t rate) : ch_(ch), rate_(rate) {}

SinkCore::~SinkCore() {
  const uint64_t t = tail.load(std::memory_order_acquire);
  // Covers finished sources not yet collected as well as unplayed ones: with freed 14 and tail 18,
  // cells 14, 15, 0 and 1 are deleted.
  for (uint64_t i = freed; i < t; ++i) delete queue[i % kSinkQueue];
}

SinkHandle::~SinkHandle() {
  core_->stopped.store(true, std::memory_order_release);
  {
    // Must come before `detached` is set, since collect() touches the core.
    std::lock_guard g(lock_);
    collect();
  }
  // From here the render side may finish the core and a control thread may destroy it.
  core_->detached.store(true, std::memory_order_release);
  mixer_->reclaim();
}

void SinkHandle::collect() const {
  const uint64_t h = core_->head.load(std::memory_order_acquire);
  for (; core_->freed < h; ++core_->freed) {
    delete core_->queue[core_->freed % kSinkQueue];
    core_->queue[core_->freed % kSinkQueue] = nullptr;
  }
}

void SinkHandle::append(SourcePtr source) {
  if (!source) return;
  source = convert(std::move(source), core_->channels(), core_->sample_rate());
  std::lock_guard g(lock_);
  collect();
  if (core_->stopped.load(std::memory_order_acquire)) return;  // dropped here, on this thread
  const uint64_t t = core_->tail.load(std::memory_order_relaxed);
  // Counted from `freed`, not `head`, as a cell is reusable only once its source is deleted: tail
  // 20 and freed 4 is full, and the new source is destroyed by the throw.
  if (t - core_->freed >= kSinkQueue) throw std::runtime_error("the sink queue is full");
  core_->queue[t % kSinkQueue] = source.release();
  core_->tail.store(t + 1, std::memory_order_release);
}

void SinkHandle::stop() {
  core_->stopped.store(true, std::memory_order_release);
  std::lock_guard g(lock_);
  collect();
}

size_t SinkHandle::queued() const {
  if (core_->stopped.load(std::memory_order_acquire)) return 0;
  std::lock_guard g(lock_);
  collect();
  return core_->tail.load(std::memory_order_acquire) - core_->head.load(std::memory_order_acquire);
}

Result<void> SinkHandle::seek(Nanos position, std::chrono::milliseconds timeout) {
  std::lock_guard g(lock_);
  collect();
  if (core_->stopped.load(std::memory_order_acquire)) return fail("the sink is stopped");
  if (core_->tail.load(std::memory_order_acquire) == core_->head.load(std::memory_order_acquire)) return {};
  if (position.count() < 0) position = Nanos(0);
  // Epochs only grow, so a late answer to timed-out seek 2 cannot satisfy seek 3. A timeout does
  // not withdraw its request.
  const uint64_t epoch = ++seek_epoch_;
  core_->seek_target_ns.store(position.count(), std::memory_order_relaxed);
  core_->seek_request.store(epoch, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (core_->seek_answered.load(std::memory_order_acquire) < epoch) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("seek timed out");
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (core_->seek_ok.load(std::memory_order_relaxed)) return {};
  return fail(std::string(core_->seek_reason));
}

}  // namespace detail

std::shared_ptr<Mixer> Mixer::create(uint16_t channels, uint32_t rate) {
  return std::make_shared<detail::MixerImpl>(channels, rate);
}

SourcePtr mixer_output(std::shared_ptr<Mixer> mixer) {
  auto impl = std::dynamic_pointer_cast<detail::MixerImpl>(mixer);
  if (!impl) throw std::invalid_argument("not a playback mixer");
  return detail::make_mixer_output(std::move(impl));
}

std::shared_ptr<Sink> Sink::connect(const std::shared_ptr<Mixer>& mixer) {
  auto core = std::make_unique<detail::SinkCore>(mixer->channels(), mixer->sample_rate());
  // Taken before the move, because add() consumes the owning pointer; the handle keeps the mixer,
  // and so this core, alive.
  detail::SinkCore* raw = core.get();
  if (!mixer->add(std::move(core))) throw std::runtime_error("the mixer has no free slot");
  return std::make_shared<detail::SinkHandle>(mixer, raw);
}

}  // namespace vz::playback
