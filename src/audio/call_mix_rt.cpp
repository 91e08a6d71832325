// Real-time code: the call mix frame. No locks, no allocation, no system calls.
#include "audio/call_mix_rt.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vz {

namespace {
constexpr float kOnAirStep = 0.0011337869f;  // 1/882 per frame
constexpr float kReturnCeiling = 0.891251f;  // −1 dBFS
}  // namespace

CallMixRender::CallMixRender(std::shared_ptr<CallMixShared> shared) : shared_(std::move(shared)) {
  changes_seen_ = shared_->ring_changes.load(std::memory_order_acquire);
  for (size_t i = 0; i < kCallerCount; ++i) {
    shared_->slots[i].capture.attach(capture_[i]);
    shared_->slots[i].ret.attach(return_[i]);
  }
  capture_mask_ = return_mask_ = (1u << kCallerCount) - 1;
}

CallMixOutput CallMixRender::frame(float music_left, float music_right, float voice, float v) {
  CallMixShared& sh = *shared_;
  Frame music = music_dsp_.process({music_left, music_right}, sh.music, sh.music_action);
  music.left *= v;
  music.right *= v;
  Frame host = host_dsp_.process({voice, voice}, sh.host, sh.host_action);
  host.left *= v;
  host.right *= v;
  meter(sh.music_peak_left, music.left);
  meter(sh.music_peak_right, music.right);
  meter(sh.host_peak_left, host.left);
  meter(sh.host_peak_right, host.right);

  float mon_l = music.left, mon_r = music.right;
  std::array<Frame, kCallerCount> contribution{};
  const uint32_t changes = sh.ring_changes.load(std::memory_order_acquire);
  if (changes != changes_seen_) {
    bool all = true;
    for (size_t i = 0; i < kCallerCount; ++i) {
      CallerSlot& slot = sh.slots[i];
      if (slot.capture.refresh(capture_[i])) {
        caller_dsp_[i].reset();
        on_air_gain_[i] = 0.0f;
        capture_mask_ |= 1u << i;
      }
      if (slot.ret.refresh(return_[i])) return_mask_ |= 1u << i;
      all =
          all && capture_[i].generation == slot.capture.generation() && return_[i].generation == slot.ret.generation();
    }
    if (all) changes_seen_ = changes;  // a held slot is tried again at the next frame
  }
  uint32_t mixed_mask = 0;
  for (uint32_t bits = capture_mask_; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    RingCursor& cap = capture_[i];
    CallerSlot& slot = sh.slots[i];
    if (!cap.live()) {
      capture_mask_ &= ~(1u << i);
      slot.peak_left.store(0.0f);
      slot.peak_right.store(0.0f);
      continue;
    }
    mixed_mask |= 1u << i;
    CaptureRing& ring = *cap.ring;
    Frame in{};
    bool had_data = false;
    if (!cap.primed && ring.pending() >= CaptureRing::kPreRoll) cap.primed = true;
    if (cap.primed) {
      ring.skip_backlog(CaptureRing::kLatencyCap);
      had_data = ring.pop(in.left, in.right);
    }
    Frame out = caller_dsp_[i].process(in, slot.params, slot.action);
    out.left *= v;
    out.right *= v;
    meter(slot.peak_left, out.left);
    meter(slot.peak_right, out.right);
    if (slot.local_monitor.load(std::memory_order_relaxed)) {
      mon_l += out.left;
      mon_r += out.right;
    }
    const float target = slot.on_air.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    on_air_gain_[i] += std::clamp(target - on_air_gain_[i], -kOnAirStep, kOnAirStep);
    contribution[i] = {out.left * on_air_gain_[i], out.right * on_air_gain_[i]};
    if (had_data && (std::fabs(contribution[i].left) > 1e-9f || std::fabs(contribution[i].right) > 1e-9f))
      slot.mixed_frames.fetch_add(1, std::memory_order_relaxed);
  }

  float prog_l = music.left + host.left;
  float prog_r = music.right + host.right;
  for (uint32_t bits = mixed_mask; bits != 0; bits &= bits - 1) {
    const Frame& c = contribution[static_cast<size_t>(std::countr_zero(bits))];
    prog_l += c.left;
    prog_r += c.right;
  }
  if (return_mask_ != 0) {
    // Each return is the music and host, plus the callers before it, plus the callers after it: it is
    // summed from its own terms, never by taking the caller back out of the programme, and costs two
    // additions per caller instead of fifteen.
    std::array<Frame, kCallerCount + 1> after{};
    for (size_t i = kCallerCount; i-- > 0;)
      after[i] = {contribution[i].left + after[i + 1].left, contribution[i].right + after[i + 1].right};
    Frame before{};
    for (size_t i = 0; i < kCallerCount; ++i) {
      if ((return_mask_ >> i) & 1u) {
        if (!return_[i].live()) {
          return_mask_ &= ~(1u << i);
        } else {
          const float rl = (music.left + host.left + before.left) + after[i + 1].left;
          const float rr = (music.right + host.right + before.right) + after[i + 1].right;
          return_[i].ring->push(std::clamp(rl, -kReturnCeiling, kReturnCeiling),
                                std::clamp(rr, -kReturnCeiling, kReturnCeiling));
        }
      }
      before.left += contribution[i].left;
      before.right += contribution[i].right;
    }
  }

  const Frame master = master_dsp_.process({prog_l, prog_r}, sh.master, sh.master_action);
  meter(sh.master_peak_left, master.left);
  meter(sh.master_peak_right, master.right);
  return {master.left, master.right, mon_l, mon_r};
}

}  // namespace vz
