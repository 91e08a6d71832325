// Real-time code: the call mix frame. No locks, no allocation, no system calls.
#include "audio/call_mix_rt.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

void CallMixRender::refresh_rings() {
  CallMixShared& sh = *shared_;
  const uint32_t changes = sh.ring_changes.load(std::memory_order_acquire);
  if (changes == changes_seen_) return;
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
    all = all && capture_[i].generation == slot.capture.generation() && return_[i].generation == slot.ret.generation();
  }
  if (all) changes_seen_ = changes;  // a held slot is tried again at the next block
}

CallMixOutput CallMixRender::frame(float music_left, float music_right, float voice, float v) {
  const float music[2] = {music_left, music_right};
  CallMixOutput out;
  run_block(music, &voice, 1, v, &out);
  return out;
}

namespace {
// Every value is +0 (a −0 or any other value is not).
bool all_zero(const float* x, size_t n) {
  uint32_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= std::bit_cast<uint32_t>(x[i]);
  return any == 0;
}
bool all_zero(const CallMixOutput* out, size_t frames) {
  uint32_t any = 0;
  for (size_t f = 0; f < frames; ++f)
    any |= std::bit_cast<uint32_t>(out[f].left) | std::bit_cast<uint32_t>(out[f].right) |
           std::bit_cast<uint32_t>(out[f].monitor_left) | std::bit_cast<uint32_t>(out[f].monitor_right);
  return any == 0;
}
}  // namespace

bool CallMixRender::block(const float* music, const float* voice, size_t frames, float v, CallMixOutput* out) {
  // A silent pull with nothing that can sound is taken in one step: the rings, settings and actions are
  // looked at once for the whole pull instead of once per bank block. A pull is computed in a moment of
  // its period, so a change the command side makes meanwhile falls at no defined frame of it: taking it
  // up at the next pull is the same as its coming that moment later.
  if (quiet_path_ && frames > kBlock && all_zero(music, 2 * frames) && all_zero(voice, frames) &&
      run_quiet(frames, out))
    return true;
  bool silent = true;
  for (size_t done = 0; done < frames; done += kBlock) {
    const size_t n = std::min(kBlock, frames - done);
    if (quiet_path_ && all_zero(music + 2 * done, 2 * n) && all_zero(voice + done, n) && run_quiet(n, out + done))
      continue;
    run_block(music + 2 * done, voice + done, n, v, out + done);
    silent = silent && all_zero(out + done, n);
  }
  return silent;
}

void CallMixRender::forget_ended_captures() {
  CallMixShared& sh = *shared_;
  for (uint32_t bits = capture_mask_; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    if (capture_[i].live()) continue;
    capture_mask_ &= ~(1u << i);
    sh.slots[i].peak_left.store(0.0f);
    sh.slots[i].peak_right.store(0.0f);
  }
}

// What run_block does with +0 music and voice, no caller and no return, and the music, host and master
// channels at rest: their outputs are +0, so are the sums, and only the power estimates and the bus
// meters decay.
bool CallMixRender::run_quiet(size_t frames, CallMixOutput* out) {
  CallMixShared& sh = *shared_;
  refresh_rings();
  forget_ended_captures();
  if (capture_mask_ != 0) return false;
  for (uint32_t bits = return_mask_; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    if (!return_[i].live()) return_mask_ &= ~(1u << i);
  }
  if (return_mask_ != 0) return false;
  constexpr uint32_t kBuses = 1u << kMusicLane | 1u << kHostLane;
  if (!dsp_.quiet(kBuses) || !master_dsp_.quiet(0x1u)) return false;
  dsp_.run_quiet(kBuses, frames);
  master_dsp_.run_quiet(0x1u, frames);
  for (MeterCell* m : {&sh.music_peak_left, &sh.music_peak_right, &sh.host_peak_left, &sh.host_peak_right,
                       &sh.master_peak_left, &sh.master_peak_right}) {
    float p = m->load();
    for (size_t f = 0; f < frames; ++f) {
      const float next = decayed_peak(p, 0.0f);
      if (next == p) break;
      p = next;
    }
    m->store(p);
  }
  std::fill_n(out, frames, CallMixOutput{});
  return true;
}

void CallMixRender::run_block(const float* music, const float* voice, size_t frames, float v, CallMixOutput* out) {
  using namespace lanes;
  CallMixShared& sh = *shared_;
  constexpr size_t kLanes = Bank::kLanes;
  refresh_rings();
  // Each live caller's frames from its ring (silence before its pre-roll and in an underrun), then the
  // music, the host and all callers through their processing together.
  uint32_t mixed_mask = 0;
  int32_t taken[kCallerCount] = {};  // each caller's frames with data: the first ones of the block
  for (size_t f = 0; f < frames; ++f) {
    float* l = in_left_ + f * kLanes;
    float* r = in_right_ + f * kLanes;
    l[kMusicLane] = music[2 * f];
    r[kMusicLane] = music[2 * f + 1];
    l[kHostLane] = r[kHostLane] = voice[f];
    for (size_t k = kHostLane + 1; k < kLanes; ++k) l[k] = r[k] = 0.0f;
  }
  forget_ended_captures();
  for (uint32_t bits = capture_mask_; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    RingCursor& cap = capture_[i];
    mixed_mask |= 1u << i;
    taken[i] = static_cast<int32_t>(cap.ring->take_block(cap.primed, in_left_ + i, in_right_ + i, kLanes, frames));
  }
  // A caller's frames that its ring did not fill are silence (no ring, before its pre-roll, an underrun):
  // only those are cleared, not the whole block that the rings then fill again.
  for (size_t i = 0; i < kCallerCount; ++i)
    for (size_t f = static_cast<size_t>(taken[i]); f < frames; ++f)
      in_left_[f * kLanes + i] = in_right_[f * kLanes + i] = 0.0f;
  dsp_.process_block(in_left_, in_right_, out_left_, out_right_, frames,
                     mixed_mask | 1u << kMusicLane | 1u << kHostLane);
  for (uint32_t bits = return_mask_; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    if (!return_[i].live()) return_mask_ &= ~(1u << i);
  }
  if (mixed_mask == 0 && return_mask_ == 0) {
    // No caller: the programme is the music and the host, the monitor the music.
    float peaks[4] = {sh.music_peak_left.load(), sh.music_peak_right.load(), sh.host_peak_left.load(),
                      sh.host_peak_right.load()};
    for (size_t f = 0; f < frames; ++f) {
      const float ml = out_left_[f * kLanes + kMusicLane] * v, mr = out_right_[f * kLanes + kMusicLane] * v;
      const float hl = out_left_[f * kLanes + kHostLane] * v, hr = out_right_[f * kLanes + kHostLane] * v;
      peaks[0] = decayed_peak(peaks[0], ml);
      peaks[1] = decayed_peak(peaks[1], mr);
      peaks[2] = decayed_peak(peaks[2], hl);
      peaks[3] = decayed_peak(peaks[3], hr);
      master_left_[4 * f] = ml + hl;
      master_right_[4 * f] = mr + hr;
      master_left_[4 * f + 1] = master_left_[4 * f + 2] = master_left_[4 * f + 3] = 0.0f;
      master_right_[4 * f + 1] = master_right_[4 * f + 2] = master_right_[4 * f + 3] = 0.0f;
      out[f].monitor_left = ml;
      out[f].monitor_right = mr;
    }
    sh.music_peak_left.store(peaks[0]);
    sh.music_peak_right.store(peaks[1]);
    sh.host_peak_left.store(peaks[2]);
    sh.host_peak_right.store(peaks[3]);
    run_master(frames, out);
    return;
  }

  // Frame after frame, four callers at a time: level, meters, on-air gain, contribution and count. The
  // flags and the meters are read for the block and the meters and counts stored after it.
  constexpr size_t kQuads = kCallerCount / 4;
  uint32_t monitored = 0, on_air = 0;
  for (uint32_t bits = mixed_mask; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    if (sh.slots[i].local_monitor.load(std::memory_order_relaxed)) monitored |= 1u << i;
    if (sh.slots[i].on_air.load(std::memory_order_relaxed)) on_air |= 1u << i;
  }
  const F4 v4 = splat(v);
  F4 gain[kQuads], peak_l[kQuads], peak_r[kQuads], target[kQuads];
  I4 mixed[kQuads], data_until[kQuads], counted[kQuads];
  for (size_t q = 0; q < kQuads; ++q) {
    gain[q] = load4(on_air_gain_.data() + 4 * q);
    mixed[q] = lanes4(mixed_mask >> (4 * q));
    target[q] = sel(lanes4(on_air >> (4 * q)), splat(1.0f), splat(0.0f));
    std::memcpy(&data_until[q], taken + 4 * q, sizeof data_until[q]);
    counted[q] = I4{};
    for (size_t k = 0; k < 4; ++k) {
      peak_l[q][k] = sh.slots[4 * q + k].peak_left.load();
      peak_r[q][k] = sh.slots[4 * q + k].peak_right.load();
    }
  }
  float bus_peaks[4] = {sh.music_peak_left.load(), sh.music_peak_right.load(), sh.host_peak_left.load(),
                        sh.host_peak_right.load()};
  const auto peak4 = [](F4 p, F4 x) { return max4(p * 0.9998f, min4(abs4(x), splat(2.0f))); };
  const F4 step_down = splat(-kOnAirStep), step_up = splat(kOnAirStep), audible = splat(1e-9f);
  Rows& rw = rows_;
  for (size_t f = 0; f < frames; ++f) {
    const float* ol = out_left_ + f * kLanes;
    const float* orr = out_right_ + f * kLanes;
    rw.music_l[f] = ol[kMusicLane] * v;
    rw.music_r[f] = orr[kMusicLane] * v;
    rw.host_l[f] = ol[kHostLane] * v;
    rw.host_r[f] = orr[kHostLane] * v;
    bus_peaks[0] = decayed_peak(bus_peaks[0], rw.music_l[f]);
    bus_peaks[1] = decayed_peak(bus_peaks[1], rw.music_r[f]);
    bus_peaks[2] = decayed_peak(bus_peaks[2], rw.host_l[f]);
    bus_peaks[3] = decayed_peak(bus_peaks[3], rw.host_r[f]);
    const I4 frame = I4{} + static_cast<int32_t>(f);
    for (size_t q = 0; q < kQuads; ++q) {
      const F4 xl = load4(ol + 4 * q) * v4, xr = load4(orr + 4 * q) * v4;
      peak_l[q] = peak4(peak_l[q], xl);
      peak_r[q] = peak4(peak_r[q], xr);
      // A caller without a ring does not move: its gain is not slewed and it contributes nothing.
      gain[q] = sel(mixed[q], gain[q] + clamp4(target[q] - gain[q], step_down, step_up), gain[q]);
      const F4 cl = sel(mixed[q], xl * gain[q], F4{}), cr = sel(mixed[q], xr * gain[q], F4{});
      counted[q] -= mixed[q] & (data_until[q] > frame) & ((abs4(cl) > audible) | (abs4(cr) > audible));
      store4(rw.level_l[f] + 4 * q, xl);
      store4(rw.level_r[f] + 4 * q, xr);
      store4(rw.contribution_l[f] + 4 * q, cl);
      store4(rw.contribution_r[f] + 4 * q, cr);
    }
  }
  for (size_t q = 0; q < kQuads; ++q) store4(on_air_gain_.data() + 4 * q, gain[q]);
  for (uint32_t bits = mixed_mask; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    CallerSlot& slot = sh.slots[i];
    slot.peak_left.store(peak_l[i / 4][i % 4]);
    slot.peak_right.store(peak_r[i / 4][i % 4]);
    // This thread is the only one that counts, so a plain load and store: a locked add stalls the frame.
    if (counted[i / 4][i % 4] != 0)
      slot.mixed_frames.store(
          slot.mixed_frames.load(std::memory_order_relaxed) + static_cast<uint64_t>(counted[i / 4][i % 4]),
          std::memory_order_relaxed);
  }
  sh.music_peak_left.store(bus_peaks[0]);
  sh.music_peak_right.store(bus_peaks[1]);
  sh.host_peak_left.store(bus_peaks[2]);
  sh.host_peak_right.store(bus_peaks[3]);

  // The sums, four frames at a time, each frame's terms added in the same order as alone. The rows past
  // the block's end are zeros, and what they give is not used.
  const size_t padded = (frames + 3) / 4 * 4;
  for (size_t f = frames; f < padded; ++f) {
    std::fill_n(rw.level_l[f], kCallerCount, 0.0f);
    std::fill_n(rw.level_r[f], kCallerCount, 0.0f);
    std::fill_n(rw.contribution_l[f], kCallerCount, 0.0f);
    std::fill_n(rw.contribution_r[f], kCallerCount, 0.0f);
    rw.music_l[f] = rw.music_r[f] = rw.host_l[f] = rw.host_r[f] = 0.0f;
  }
  const uint32_t monitored_mixed = monitored & mixed_mask;
  for (size_t fb = 0; fb < padded; fb += 4) {
    // Column c of each: caller c's values for the four frames.
    F4 level_l[kCallerCount], level_r[kCallerCount], cl[kCallerCount], cr[kCallerCount];
    for (size_t q = 0; q < kQuads; ++q) {
      F4* columns[4] = {level_l + 4 * q, level_r + 4 * q, cl + 4 * q, cr + 4 * q};
      float(*sources[4])[kCallerCount] = {rw.level_l, rw.level_r, rw.contribution_l, rw.contribution_r};
      for (size_t s = 0; s < 4; ++s) {
        F4 a = load4(sources[s][fb] + 4 * q), b = load4(sources[s][fb + 1] + 4 * q);
        F4 c = load4(sources[s][fb + 2] + 4 * q), d = load4(sources[s][fb + 3] + 4 * q);
        transpose4(a, b, c, d);
        columns[s][0] = a;
        columns[s][1] = b;
        columns[s][2] = c;
        columns[s][3] = d;
      }
    }
    const F4 ml = load4(rw.music_l + fb), mr = load4(rw.music_r + fb);
    const F4 hl = load4(rw.host_l + fb), hr = load4(rw.host_r + fb);
    F4 mon_l = ml, mon_r = mr;
    for (uint32_t bits = monitored_mixed; bits != 0; bits &= bits - 1) {
      const size_t i = static_cast<size_t>(std::countr_zero(bits));
      mon_l += level_l[i];
      mon_r += level_r[i];
    }
    F4 prog_l = ml + hl, prog_r = mr + hr;
    for (uint32_t bits = mixed_mask; bits != 0; bits &= bits - 1) {
      const size_t i = static_cast<size_t>(std::countr_zero(bits));
      prog_l += cl[i];
      prog_r += cr[i];
    }
    if (return_mask_ != 0) {
      // Each return is the music and host, plus the callers before it, plus the callers after it: it is
      // summed from its own terms, never by taking the caller back out of the programme, and costs two
      // additions per caller instead of fifteen.
      F4 after_l[kCallerCount + 1], after_r[kCallerCount + 1];
      after_l[kCallerCount] = after_r[kCallerCount] = F4{};
      for (size_t i = kCallerCount; i-- > 0;) {
        after_l[i] = cl[i] + after_l[i + 1];
        after_r[i] = cr[i] + after_r[i + 1];
      }
      F4 before_l{}, before_r{};
      const F4 ceiling = splat(kReturnCeiling), lowest = splat(-kReturnCeiling);
      for (size_t i = 0; i < kCallerCount; ++i) {
        if ((return_mask_ >> i) & 1u) {
          store4(return_l_[i] + fb, clamp4(((ml + hl) + before_l) + after_l[i + 1], lowest, ceiling));
          store4(return_r_[i] + fb, clamp4(((mr + hr) + before_r) + after_r[i + 1], lowest, ceiling));
        }
        before_l += cl[i];
        before_r += cr[i];
      }
    }
    for (size_t k = 0; k < 4 && fb + k < frames; ++k) {
      const size_t f = fb + k;
      master_left_[4 * f] = prog_l[k];
      master_right_[4 * f] = prog_r[k];
      master_left_[4 * f + 1] = master_left_[4 * f + 2] = master_left_[4 * f + 3] = 0.0f;
      master_right_[4 * f + 1] = master_right_[4 * f + 2] = master_right_[4 * f + 3] = 0.0f;
      out[f].monitor_left = mon_l[k];
      out[f].monitor_right = mon_r[k];
    }
  }
  for (uint32_t bits = return_mask_; bits != 0; bits &= bits - 1) {
    const size_t i = static_cast<size_t>(std::countr_zero(bits));
    return_[i].ring->push_block(return_l_[i], return_r_[i], frames);
  }

  run_master(frames, out);
}

void CallMixRender::run_master(size_t frames, CallMixOutput* out) {
  CallMixShared& sh = *shared_;
  master_dsp_.process_block(master_left_, master_right_, master_left_, master_right_, frames, 0x1u);
  float master_peaks[2] = {sh.master_peak_left.load(), sh.master_peak_right.load()};
  for (size_t f = 0; f < frames; ++f) {
    out[f].left = master_left_[4 * f];
    out[f].right = master_right_[4 * f];
    master_peaks[0] = decayed_peak(master_peaks[0], out[f].left);
    master_peaks[1] = decayed_peak(master_peaks[1], out[f].right);
  }
  sh.master_peak_left.store(master_peaks[0]);
  sh.master_peak_right.store(master_peaks[1]);
}

}  // namespace vz
