// Internal shapes of the mixer and the player sink, shared by their control side (mixer.cpp) and their
// render side (mixer_rt.cpp).
#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/playback/mixer.h"

namespace vz::playback::detail {

inline constexpr size_t kBlockFrames = 1024;
inline constexpr size_t kSinkQueue = 16;

class MixerImpl final : public Mixer, public std::enable_shared_from_this<MixerImpl> {
 public:
  enum State : int { Free = 0, Active = 1, Finished = 2 };
  struct Slot {
    std::atomic<int> state{Free};
    Source* source = nullptr;
  };

  MixerImpl(uint16_t ch, uint32_t rate);
  ~MixerImpl() override;
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  bool add(SourcePtr source) override;
  void reclaim() override;
  size_t active() const override;

  // Render side.
  void render(float* out, size_t frames);

 private:
  void reclaim_locked();
  uint16_t ch_;
  uint32_t rate_;
  std::array<Slot, kMixerSlots> slots_;
  // Slots at or above this index have never been used: the render side looks no further. It only grows,
  // and is raised before a slot above it becomes active.
  std::atomic<size_t> in_use_{0};
  std::vector<float> scratch_;  // render side only
  std::mutex control_;          // control threads only; the render side never takes it
};

// The render-side half of a sink, owned by a mixer slot.
class SinkCore final : public Source {
 public:
  SinkCore(uint16_t ch, uint32_t rate);
  ~SinkCore() override;
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  size_t read(float* out, size_t frames) override;
  bool exhausted() const override;

  // Shared with the control side.
  std::array<Source*, kSinkQueue> queue{};
  std::atomic<uint64_t> tail{0};  // appended (control)
  std::atomic<uint64_t> head{0};  // finished (render)
  uint64_t freed = 0;             // destroyed (control, under the handle's lock)
  std::atomic<bool> paused{false}, stopped{false}, detached{false};
  std::atomic<float> volume{1.0f};
  std::atomic<int64_t> position_ns{0};
  std::atomic<int64_t> seek_target_ns{0};
  std::atomic<uint64_t> seek_request{0};
  std::atomic<uint64_t> seek_answered{0};
  std::atomic<bool> seek_ok{true};
  char seek_reason[256] = {};

 private:
  void answer_seek(uint64_t epoch, bool ok, const char* reason);
  uint16_t ch_;
  uint32_t rate_;
  // Render-thread state.
  uint64_t handled_seek_ = 0;
  uint64_t settling_ = 0;
  int64_t base_ns_ = 0;
  uint64_t played_ = 0;
  uint64_t counted_ = 0;  // queue index of the source whose time position_ns counts
  float last_volume_ = 1.0f;
  bool sounding_ = false;  // the previous pull delivered frames
};

class SinkHandle final : public Sink {
 public:
  SinkHandle(std::shared_ptr<Mixer> mixer, SinkCore* core) : mixer_(std::move(mixer)), core_(core) {}
  ~SinkHandle() override;
  void append(SourcePtr source) override;
  void pause() override { core_->paused.store(true, std::memory_order_relaxed); }
  void play() override { core_->paused.store(false, std::memory_order_relaxed); }
  bool is_paused() const override { return core_->paused.load(std::memory_order_relaxed); }
  void stop() override;
  bool is_stopped() const override { return core_->stopped.load(std::memory_order_relaxed); }
  void set_volume(float v) override { core_->volume.store(v, std::memory_order_relaxed); }
  float volume() const override { return core_->volume.load(std::memory_order_relaxed); }
  size_t queued() const override;
  Nanos position() const override { return Nanos(core_->position_ns.load(std::memory_order_relaxed)); }
  Result<void> seek(Nanos position, std::chrono::milliseconds timeout) override;

 private:
  void collect() const;
  std::shared_ptr<Mixer> mixer_;  // keeps the core's slot alive
  SinkCore* core_;
  mutable std::mutex lock_;
  uint64_t seek_epoch_ = 0;
};

}  // namespace vz::playback::detail
