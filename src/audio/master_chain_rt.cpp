// Real-time code: the master chain as the render thread pulls it. No locks (the tap slots are only
// tried), no allocation, no system calls.
#include <algorithm>
#include <cmath>

#include "audio/master_chain.h"

namespace vz {

float limiter_bias_db(float level_db) {
  using C = LimiterConstants;
  float overshoot = level_db - C::threshold_db;
  float d = 2.0f * overshoot;
  if (d < -C::knee_db) return 0.0f;
  if (std::fabs(d) <= C::knee_db) {
    float k = C::knee_db + d;
    return k * k * C::inv_8_knee;
  }
  return overshoot;
}

// Below the knee's lower edge (threshold - knee / 2) the bias is 0: those samples need no logarithm.
// Set once when the program is loaded, never on the render path.
const float kLimiterQuietBelow =
    static_cast<float>(std::pow(10.0, (LimiterConstants::threshold_db - LimiterConstants::knee_db / 2.0) / 20.0));

void Limiter::step(unsigned c, float bias) {
  using C = LimiterConstants;
  const float integrator = std::max(bias, C::release * integrator_[c] + (1.0f - C::release) * bias);
  const float peak = C::attack * peak_[c] + (1.0f - C::attack) * integrator;
  resting_[c] = bias == 0.0f && integrator == integrator_[c] && peak == peak_[c];
  integrator_[c] = integrator;
  peak_[c] = peak;
}

float Limiter::process(float x) {
  const unsigned c = channel_;
  channel_ ^= 1u;
  float bias = 0.0f;
  if (std::fabs(x) >= kLimiterQuietBelow) bias = limiter_bias_db(20.0f * std::log10(std::fabs(x) + 1.1754944e-38f));
  step(c, bias);
  float reduction = std::max(peak_[0], peak_[1]);
  if (reduction < kNoReduction) return x;
  return x * std::pow(10.0f, -reduction / 20.0f);
}

void Limiter::process_block(float* x, size_t samples) {
  if (at_rest() && std::max(peak_[0], peak_[1]) < kNoReduction) {
    // Below the knee every sample has the bias 0, which leaves a resting envelope as it is.
    float loudest = 0.0f;
    for (size_t i = 0; i < samples; ++i) loudest = std::max(loudest, std::fabs(x[i]));
    if (loudest < kLimiterQuietBelow) return;  // (a NaN fails the comparison: the full path takes it)
  }
  for (size_t i = 0; i < samples; ++i) x[i] = process(x[i]);
}

// A +0 sample has the bias 0 and comes out +0 whatever the reduction; the envelope decays towards a
// value that a further step no longer changes (0, or the smallest step a float can take), and from the
// first pair of steps that changes nothing it stays there.
void Limiter::run_silence(size_t samples) {
  for (size_t i = 0; i < samples && !at_rest(); i += 2) {
    step(channel_, 0.0f);
    step(channel_ ^ 1u, 0.0f);
  }
}

void MasterMeterSource::run_silence(size_t samples) {
  // The call mixer's meter decays as process decays it, until a step no longer changes it.
  if (mixer_meter_) {
    for (unsigned k = 0; k < 2; ++k) {
      F32Cell& m = (channel_ ^ k) == 0 ? mixer_meter_->left : mixer_meter_->right;
      float v = m.load();
      for (size_t i = 0; i < samples / 2; ++i) {
        const float next = decayed_peak(v, 0.0f);
        if (next == v) break;
        v = next;
      }
      m.store(v);
    }
  }
  // The peaks stay as they are; the period's end publishes them as process does.
  if (counter_ + samples >= kMeterPeriodSamples) {
    levels_->left.store(std::min(peak_[0], 1.5f));
    levels_->right.store(std::min(peak_[1], 1.5f));
    peak_[0] = peak_[1] = 0.0f;
    counter_ = counter_ + samples - kMeterPeriodSamples;
  } else {
    counter_ += samples;
  }
}

float MasterMeterSource::process(float x) {
  const float a = std::fabs(x);
  if (mixer_meter_) {
    F32Cell& m = channel_ == 0 ? mixer_meter_->left : mixer_meter_->right;
    m.store(decayed_peak(m.load(), x));
  }
  peak_[channel_] = std::max(peak_[channel_], a);
  if (a >= 1.0f) levels_->clipped.store(true, std::memory_order_relaxed);
  channel_ ^= 1u;
  if (++counter_ >= kMeterPeriodSamples) {
    levels_->left.store(std::min(peak_[0], 1.5f));
    levels_->right.store(std::min(peak_[1], 1.5f));
    peak_[0] = peak_[1] = 0.0f;
    counter_ = 0;
  }
  return x;
}

float MasterRecordingSource::process(float x) {
  const bool left = parity_ == 0;
  parity_ ^= 1u;
  RecordingPcmTap& rec = *recording_;
  if (rec.flush_requested() && rec.active() && rec_buf_.n % 2 == 0) {
    if (rec_buf_.n > 0) {
      rec.push(rec_buf_.s.data(), rec_buf_.n);
      rec_buf_.n = 0;
    }
    rec.finish_flush();
  }
  const int16_t v = pcm_sample_from_float(x);
  auto feed = [&](PcmTap& tap, Buffer& buf) {
    if (!tap.active()) {
      buf.n = 0;
      return;
    }
    if (buf.n > 0 || left) {
      buf.s[buf.n++] = v;
      if (buf.n == kPcmChunkSamples) {
        tap.push(buf.s.data(), buf.n);
        buf.n = 0;
      }
    }
  };
  feed(rec, rec_buf_);
  if (live_) feed(*live_, live_buf_);
  return x;
}

float clamp_master_volume(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.5f);
}

CallMixSource::CallMixSource(std::shared_ptr<F32Cell> master_volume, std::shared_ptr<VoiceRing> voice_ring,
                             std::shared_ptr<CallMixShared> call_mix)
    : master_volume_(std::move(master_volume)),
      mix_(call_mix ? std::move(call_mix) : std::make_shared<CallMixShared>()) {
  if (voice_ring) voice_.emplace(std::move(voice_ring));
}

bool CallMixSource::process_block(const float* music, size_t frames, CallMixOutput* out) {
  const float v = clamp_master_volume(master_volume_->load());
  // A reader at rest gives +0 and stays as it is: its ring need not be looked at for every sample.
  if (voice_ && !voice_->at_rest())
    for (size_t f = 0; f < frames; ++f) voice_samples_[f] = voice_->read();
  else
    std::fill_n(voice_samples_.data(), frames, 0.0f);
  return mix_.block(music, voice_samples_.data(), frames, v, out);
}

MasterChain::MasterChain(std::shared_ptr<ProgrammeInput> input, Shared shared)
    : input_(std::move(input)),
      monitor_sample_(std::make_shared<F32Cell>(0.0f)),
      call_mix_(shared.master_volume, shared.voice_ring, shared.call_mix),
      meter_(shared.levels, shared.mixer_master_meter),
      taps_(shared.recording_tap, shared.live_tap),
      mix_minus_(monitor_sample_),
      monitor_(shared.monitor_volume),
      scratch_(kBlock),
      frames_(kBlock / 2),
      monitor_block_(kBlock) {}

void MasterChain::finish_block(float* out, size_t samples) {
  float* programme = scratch_.data();  // the music is no longer needed
  float* monitor = monitor_block_.data();
  for (size_t i = 0; i + 1 < samples; i += 2) {
    const CallMixOutput& f = frames_[i / 2];
    programme[i] = f.left;
    programme[i + 1] = f.right;
    monitor[i] = f.monitor_left;
    monitor[i + 1] = f.monitor_right;
  }
  inner_.process_block(programme, samples);
  for (size_t i = 0; i < samples; ++i) meter_.process(programme[i]);
  if (taps_.taps_off()) {
    taps_.run_untapped(samples);
  } else {
    for (size_t i = 0; i < samples; ++i) taps_.process(programme[i]);
  }
  mix_minus_.process_block(programme, monitor, samples);
  outer_.process_block(programme, samples);
  for (size_t i = 0; i < samples; ++i) out[i] = monitor_.process(programme[i]);
}

void MasterChain::render(float* out, size_t samples) {
  while (samples > 0) {
    const size_t n = std::min(samples, scratch_.size());
    input_->read(scratch_.data(), n);
    const bool silent = call_mix_.process_block(scratch_.data(), n / 2, frames_.data());
    if (silent && quiet_path_ && n % 2 == 0 && taps_.taps_off()) {
      // Every stage after the call mix gives +0 for +0 (the limiters' gains and the monitor volume are
      // finite and not negative): only their states move.
      monitor_sample_->store(0.0f);
      inner_.run_silence(n);
      meter_.run_silence(n);
      taps_.run_untapped(n);
      outer_.run_silence(n);
      std::fill_n(out, n, 0.0f);
      quiet_samples_ += n;
      out += n;
      samples -= n;
      continue;
    }
    finish_block(out, n);
    out += n;
    samples -= n;
  }
}

}  // namespace vz
