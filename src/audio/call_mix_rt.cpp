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
    dsp_.bind(i, &shared_->slots[i].params, &shared_->slots[i].action);
  }
  dsp_.bind(kMusicLane, &shared_->music, &shared_->music_action);
  dsp_.bind(kHostLane, &shared_->host, &shared_->host_action);
  master_dsp_.bind(0, &shared_->master, &shared_->master_action);
  capture_mask_ = return_mask_ = (1u << kCallerCount) - 1;
}

CallMixOutput CallMixRender::frame(float music_left, float music_right, float voice, float v) {
  CallMixShared& sh = *shared_;
  // Each caller's contribution, left and right; filled lane by lane below, as a zeroed array of this size
  // is a slow string store.
  float contribution_l[kCallerCount], contribution_r[kCallerCount];
  const uint32_t changes = sh.ring_changes.load(std::memory_order_acquire);
  if (changes != changes_seen_) {
    bool all = true;
    for (size_t i = 0; i < kCallerCount; ++i) {
      CallerSlot& slot = sh.slots[i];
      if (slot.capture.refresh(capture_[i])) {
        dsp_.reset(i);
        on_air_gain_[i] = 0.0f;
        // A fresh capture counts from 0: set here as well, so that a count of the old ring added in
        // the same instant as the command side's reset cannot outlive it.
        slot.mixed_frames.store(0, std::memory_order_relaxed);
        capture_mask_ |= 1u << i;
      }
      if (slot.ret.refresh(return_[i])) return_mask_ |= 1u << i;
      all =
          all && capture_[i].generation == slot.capture.generation() && return_[i].generation == slot.ret.generation();
    }
    if (all) changes_seen_ = changes;  // a held slot is tried again at the next frame
  }
  // Each live caller's frame from its ring (silence before its pre-roll and in an underrun), then the
  // music, the host and all callers through their processing together.
  uint32_t mixed_mask = 0, had_data = 0;
  float in_left[dsp_.kLanes] = {}, in_right[dsp_.kLanes] = {};
  in_left[kMusicLane] = music_left;
  in_right[kMusicLane] = music_right;
  in_left[kHostLane] = in_right[kHostLane] = voice;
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
    if (ring.take(cap.primed, in_left[i], in_right[i])) had_data |= 1u << i;
  }
  float out_left[dsp_.kLanes], out_right[dsp_.kLanes];
  dsp_.process(in_left, in_right, out_left, out_right, mixed_mask | 1u << kMusicLane | 1u << kHostLane);
  const Frame music{out_left[kMusicLane] * v, out_right[kMusicLane] * v};
  const Frame host{out_left[kHostLane] * v, out_right[kHostLane] * v};
  meter(sh.music_peak_left, music.left);
  meter(sh.music_peak_right, music.right);
  meter(sh.host_peak_left, host.left);
  meter(sh.host_peak_right, host.right);
  float mon_l = music.left, mon_r = music.right;
  for (uint32_t bits = ~mixed_mask & ((1u << kCallerCount) - 1); bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    contribution_l[i] = contribution_r[i] = 0.0f;
  }
  for (uint32_t bits = mixed_mask; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    CallerSlot& slot = sh.slots[i];
    const Frame out{out_left[i] * v, out_right[i] * v};
    meter(slot.peak_left, out.left);
    meter(slot.peak_right, out.right);
    if (slot.local_monitor.load(std::memory_order_relaxed)) {
      mon_l += out.left;
      mon_r += out.right;
    }
    const float target = slot.on_air.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    on_air_gain_[i] += std::clamp(target - on_air_gain_[i], -kOnAirStep, kOnAirStep);
    contribution_l[i] = out.left * on_air_gain_[i];
    contribution_r[i] = out.right * on_air_gain_[i];
    if (((had_data >> i) & 1u) && (std::fabs(contribution_l[i]) > 1e-9f || std::fabs(contribution_r[i]) > 1e-9f))
      // This thread is the only one that counts, so a plain load and store: a locked add per caller and
      // frame stalls the whole frame behind it.
      slot.mixed_frames.store(slot.mixed_frames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  float prog_l = music.left + host.left;
  float prog_r = music.right + host.right;
  for (uint32_t bits = mixed_mask; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    prog_l += contribution_l[i];
    prog_r += contribution_r[i];
  }
  if (return_mask_ != 0) {
    // Each return is the music and host, plus the callers before it, plus the callers after it: it is
    // summed from its own terms, never by taking the caller back out of the programme, and costs two
    // additions per caller instead of fifteen.
    float after_l[kCallerCount + 1], after_r[kCallerCount + 1];
    after_l[kCallerCount] = after_r[kCallerCount] = 0.0f;
    for (size_t i = kCallerCount; i-- > 0;) {
      after_l[i] = contribution_l[i] + after_l[i + 1];
      after_r[i] = contribution_r[i] + after_r[i + 1];
    }
    Frame before{};
    for (size_t i = 0; i < kCallerCount; ++i) {
      if ((return_mask_ >> i) & 1u) {
        if (!return_[i].live()) {
          return_mask_ &= ~(1u << i);
        } else {
          const float rl = (music.left + host.left + before.left) + after_l[i + 1];
          const float rr = (music.right + host.right + before.right) + after_r[i + 1];
          return_[i].ring->push(std::clamp(rl, -kReturnCeiling, kReturnCeiling),
                                std::clamp(rr, -kReturnCeiling, kReturnCeiling));
        }
      }
      before.left += contribution_l[i];
      before.right += contribution_r[i];
    }
  }

  float master_left[4] = {prog_l, 0, 0, 0}, master_right[4] = {prog_r, 0, 0, 0};
  master_dsp_.process(master_left, master_right, master_left, master_right, 0x1u);
  const Frame master{master_left[0], master_right[0]};
  meter(sh.master_peak_left, master.left);
  meter(sh.master_peak_right, master.right);
  return {master.left, master.right, mon_l, mon_r};
}

}  // namespace vz
