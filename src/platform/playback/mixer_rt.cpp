// Real-time code: the render sides of the mixer and of the player sinks. No locks, no allocation, no
// system calls: sources come and go through atomic slot states and indices; what has finished is left
// for control threads to destroy.
#include <algorithm>
#include <cstring>

#include "platform/playback/mixer_impl.h"

namespace vz::playback::detail {

void MixerImpl::render(float* out, size_t frames) {
  std::memset(out, 0, frames * ch_ * sizeof(float));
  float* tmp = scratch_.data();
  const size_t in_use = in_use_.load(std::memory_order_acquire);
  for (size_t i = 0; i < in_use; ++i) {
    Slot& slot = slots_[i];
    if (slot.state.load(std::memory_order_acquire) != Active) continue;
    Source* s = slot.source;
    size_t done = 0;
    bool finished = false;
    while (done < frames) {
      size_t want = std::min(frames - done, kBlockFrames);
      size_t got = s->read(tmp, want);
      float* dst = out + done * ch_;
      for (size_t i = 0; i < got * ch_; ++i) dst[i] += tmp[i];
      done += got;
      if (got < want) {
        finished = s->exhausted();
        break;
      }
    }
    if (finished) slot.state.store(Finished, std::memory_order_release);
  }
}

namespace {
class MixerOutput final : public Source {
 public:
  explicit MixerOutput(std::shared_ptr<MixerImpl> m) : m_(std::move(m)) {}
  uint16_t channels() const override { return m_->channels(); }
  uint32_t sample_rate() const override { return m_->sample_rate(); }
  size_t read(float* out, size_t frames) override {
    m_->render(out, frames);
    return frames;
  }
  bool exhausted() const override { return false; }

 private:
  std::shared_ptr<MixerImpl> m_;
};
}  // namespace

SourcePtr make_mixer_output(std::shared_ptr<MixerImpl> m) { return std::make_unique<MixerOutput>(std::move(m)); }

void SinkCore::answer_seek(uint64_t epoch, bool ok, const char* reason) {
  seek_ok.store(ok, std::memory_order_relaxed);
  size_t i = 0;
  if (reason)
    for (; reason[i] && i + 1 < sizeof seek_reason; ++i) seek_reason[i] = reason[i];
  seek_reason[i] = '\0';
  seek_answered.store(epoch, std::memory_order_release);
}

bool SinkCore::exhausted() const {
  return detached.load(std::memory_order_acquire) &&
         (stopped.load(std::memory_order_acquire) ||
          head.load(std::memory_order_relaxed) == tail.load(std::memory_order_acquire));
}

size_t SinkCore::read(float* out, size_t frames) {
  const bool was_sounding = sounding_;
  sounding_ = false;  // until this pull delivers frames
  uint64_t h = head.load(std::memory_order_relaxed);
  const uint64_t t = tail.load(std::memory_order_acquire);
  if (stopped.load(std::memory_order_acquire)) {
    if (h != t) {
      // None of them will be read again: their decoders may rest until a control thread destroys them.
      for (uint64_t i = h; i != t; ++i) queue[i % kSinkQueue]->release();
      head.store(t, std::memory_order_release);
    }
    uint64_t req = seek_request.load(std::memory_order_acquire);
    if (req != handled_seek_) {
      handled_seek_ = req;
      answer_seek(req, false, "the sink is stopped");
    }
    return 0;
  }

  // Seek requests are served first, paused or not.
  uint64_t req = seek_request.load(std::memory_order_acquire);
  if (req != handled_seek_) {
    handled_seek_ = req;
    settling_ = 0;
    if (h == t) {
      answer_seek(req, true, nullptr);
    } else {
      const int64_t target = seek_target_ns.load(std::memory_order_relaxed);
      SeekStatus st = queue[h % kSinkQueue]->seek(Nanos(target));
      if (st.kind == SeekStatus::Failed) {
        answer_seek(req, false, st.reason);
      } else {
        counted_ = h;
        base_ns_ = target;
        played_ = 0;
        position_ns.store(base_ns_, std::memory_order_relaxed);
        if (st.kind == SeekStatus::Done)
          answer_seek(req, true, nullptr);
        else
          settling_ = req;
      }
    }
  }
  if (settling_ != 0) {
    if (h == t) {
      answer_seek(settling_, true, nullptr);
      settling_ = 0;
    } else {
      SeekStatus st = queue[h % kSinkQueue]->seek_progress();
      if (st.kind == SeekStatus::Pending) return 0;
      answer_seek(settling_, st.kind == SeekStatus::Done, st.reason);
      settling_ = 0;
    }
  }
  if (paused.load(std::memory_order_relaxed)) return 0;

  size_t n = 0;
  while (n < frames && h != t) {
    Source* s = queue[h % kSinkQueue];
    if (counted_ != h) {  // a new source starts at its own beginning; a finished one keeps its end
      counted_ = h;
      base_ns_ = 0;
      played_ = 0;
    }
    size_t want = frames - n;
    size_t got = s->read(out + n * ch_, want);
    n += got;
    played_ += got;
    if (got < want) {
      if (!s->exhausted()) break;
      s->release();  // played out: the sink goes on to the next one and never comes back to it
      ++h;
      head.store(h, std::memory_order_release);
    }
  }
  position_ns.store(base_ns_ + duration_of(played_, rate_).count(), std::memory_order_relaxed);

  const float target = volume.load(std::memory_order_relaxed);
  // Ramps smooth changes while sound plays; sound that starts (or resumes) starts at the volume set.
  if (!was_sounding) last_volume_ = target;
  sounding_ = n > 0;
  if (target == last_volume_) {
    if (target != 1.0f)
      for (size_t i = 0; i < n * ch_; ++i) out[i] *= target;
  } else if (n > 0) {
    const float step = (target - last_volume_) / static_cast<float>(n);
    for (size_t f = 0; f < n; ++f) {
      const float g = last_volume_ + step * static_cast<float>(f + 1);
      for (uint16_t c = 0; c < ch_; ++c) out[f * ch_ + c] *= g;
    }
    last_volume_ = target;
  }
  return n;
}

}  // namespace vz::playback::detail
