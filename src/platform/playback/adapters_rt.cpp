// Real-time code: the adapters' read paths run on render threads. No locks, no allocation, no system
// calls after construction; every buffer is reserved by the constructors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/playback/adapters.h"

namespace vz::playback {
namespace {

// Builds a chain of audio sources that is pulled from its outer end: each adapter's read() asks
// the source it owns for frames, then changes them in the caller's buffer or copies them through a
// buffer of its own. Sources without an inner one make silence, a sine or play stored samples. A
// read may return fewer frames than asked, and exhausted() tells an ended source from one that has
// nothing for now. Samples are interleaved, so counts are in frames and are multiplied by the
// channels for memory. The factories at the end take over the inner source.
constexpr size_t kScratchFrames = 1024;

class Silence final : public Source {
 public:
  Silence(uint16_t ch, uint32_t rate) : ch_(ch), rate_(rate) {}
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  size_t read(float* out, size_t frames) override {
    std::memset(out, 0, frames * ch_ * sizeof(float));
    return frames;
  }
  bool exhausted() const override { return false; }

 private:
  uint16_t ch_;
  uint32_t rate_;
};

class Sine final : public Source {
 public:
  Sine(float freq, uint32_t rate, uint16_t ch, float amp)
      : step_(2.0 * M_PI * freq / rate), amp_(amp), ch_(ch), rate_(rate) {}
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  size_t read(float* out, size_t frames) override {
    for (size_t f = 0; f < frames; ++f) {
      float v = amp_ * static_cast<float>(std::sin(phase_));
      phase_ += step_;
      // Wrapping keeps the phase precise over a long run. One subtraction is enough while the
      // frequency is at most the sample rate, as step_ is then no more than a full turn.
      if (phase_ > 2.0 * M_PI) phase_ -= 2.0 * M_PI;
      for (uint16_t c = 0; c < ch_; ++c) *out++ = v;
    }
    return frames;
  }
  bool exhausted() const override { return false; }
  SeekStatus seek(Nanos pos) override {
    // Frame k has phase k * step_, so no frames need to be run through. For 1000 Hz at a rate of
    // 48000, step_ is 1/48 of a turn and frame 60 lies a quarter turn into its cycle.
    phase_ = std::fmod(step_ * static_cast<double>(frames_for(pos, rate_)), 2.0 * M_PI);
    return SeekStatus::done();
  }

 private:
  double phase_ = 0.0, step_;
  float amp_;
  uint16_t ch_;
  uint32_t rate_;
};

// Plays from its own copy of the samples, so the caller's array is not needed after construction.
class Samples final : public Source {
 public:
  Samples(const float* data, size_t frames, uint16_t ch, uint32_t rate)
      : data_(data, data + frames * ch), ch_(ch), rate_(rate) {}
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  size_t read(float* out, size_t frames) override {
    size_t total = data_.size() / ch_;
    // pos_ never passes total, since read() adds at most what is left and seek() clamps, so this
    // unsigned difference cannot wrap.
    size_t n = std::min(frames, total - pos_);
    std::memcpy(out, data_.data() + pos_ * ch_, n * ch_ * sizeof(float));
    pos_ += n;
    return n;
  }
  bool exhausted() const override { return pos_ * ch_ >= data_.size(); }
  std::optional<Nanos> total_duration() const override { return duration_of(data_.size() / ch_, rate_); }
  SeekStatus seek(Nanos pos) override {
    // A target past the end is clamped to it: the seek succeeds and the source is exhausted at
    // once.
    pos_ = std::min<uint64_t>(frames_for(pos, rate_), data_.size() / ch_);
    return SeekStatus::done();
  }

 private:
  std::vector<float> data_;
  size_t pos_ = 0;
  uint16_t ch_;
  uint32_t rate_;
};

// Base of the adapters that keep the inner layout.
class Wrap : public Source {
 public:
  explicit Wrap(SourcePtr inner) : in_(std::move(inner)) {}
  uint16_t channels() const override { return in_->channels(); }
  uint32_t sample_rate() const override { return in_->sample_rate(); }
  bool exhausted() const override { return in_->exhausted(); }
  std::optional<Nanos> total_duration() const override { return in_->total_duration(); }
  SeekStatus seek(Nanos pos) override { return in_->seek(pos); }
  SeekStatus seek_progress() override { return in_->seek_progress(); }
  void release() override { in_->release(); }

 protected:
  // Owned, and used without a null check: every adapter needs an inner source for its whole life.
  SourcePtr in_;
};

class AmplifyConst final : public Wrap {
 public:
  AmplifyConst(SourcePtr in, float g) : Wrap(std::move(in)), g_(g) {}
  size_t read(float* out, size_t frames) override {
    size_t n = in_->read(out, frames);
    size_t s = n * in_->channels();
    for (size_t i = 0; i < s; ++i) out[i] *= g_;
    return n;
  }

 private:
  float g_;
};

// Takes its gain from a cell that can change during playback. Each block ramps from the gain last
// reached to the cell's present value, which avoids the click of a sudden step.
class AmplifyCell final : public Wrap {
 public:
  AmplifyCell(SourcePtr in, GainCellPtr cell)
      : Wrap(std::move(in)), cell_(std::move(cell)), last_(cell_->load(std::memory_order_relaxed)) {}
  size_t read(float* out, size_t frames) override {
    size_t n = in_->read(out, frames);
    // An empty read leaves last_ alone, so the ramp waits for the next block that has frames, and
    // the division by n below never sees zero.
    if (n == 0) return 0;
    const float target = cell_->load(std::memory_order_relaxed);
    const uint16_t ch = in_->channels();
    if (target == last_) {
      for (size_t i = 0; i < n * ch; ++i) out[i] *= target;
    } else {
      const float step = (target - last_) / static_cast<float>(n);
      for (size_t f = 0; f < n; ++f) {
        // f + 1 makes the last frame land on the target: from 0 to 1 over 4 frames the gains are
        // 0.25, 0.5, 0.75 and 1.
        float g = last_ + step * static_cast<float>(f + 1);
        for (uint16_t c = 0; c < ch; ++c) out[f * ch + c] *= g;
      }
      last_ = target;
    }
    return n;
  }

 private:
  GainCellPtr cell_;
  float last_;
};

// Limiter working in decibels: each sample yields a wanted cut (bias), which is smoothed by a
// release stage and then an attack stage, and the strongest cut held by the channels becomes the
// gain.
class Limiter final : public Wrap {
 public:
  Limiter(SourcePtr in, LimitSettings s) : Wrap(std::move(in)) {
    const double rate = in_->sample_rate();
    threshold_ = s.threshold_db;
    knee_ = s.knee_db;
    // Smoothing factor per frame: after attack_ms the old value has faded to 1/e. For 5 ms at
    // 48000 Hz that is 240 frames and exp(-1/240), about 0.9958. A time of zero gives 0, which
    // follows the input at once.
    attack_ = s.attack_ms > 0 ? static_cast<float>(std::exp(-1.0 / (s.attack_ms / 1000.0 * rate))) : 0.0f;
    release_ = s.release_ms > 0 ? static_cast<float>(std::exp(-1.0 / (s.release_ms / 1000.0 * rate))) : 0.0f;
    // Below the knee's lower edge the bias is 0: those samples need no logarithm.
    quiet_below_ = static_cast<float>(std::pow(10.0, (threshold_ - knee_ / 2.0) / 20.0));
  }
  size_t read(float* out, size_t frames) override {
    size_t n = in_->read(out, frames);
    // The envelope arrays have kMaxChannels entries; channels beyond that share the last one in
    // use.
    const uint16_t ch = std::min<uint16_t>(in_->channels(), kMaxChannels);
    const uint16_t all = in_->channels();
    for (size_t f = 0; f < n; ++f) {
      for (uint16_t c = 0; c < all; ++c) {
        float& x = out[f * all + c];
        const uint16_t k = c < ch ? c : ch - 1;
        float bias = 0.0f;
        // Quiet samples still pass through the smoothing below with a bias of 0, otherwise an
        // earlier cut would never fade.
        if (std::fabs(x) >= quiet_below_) {
          const float level = 20.0f * std::log10(std::fabs(x) + 1.1754944e-38f);
          const float over = level - threshold_;
          // d is twice the overshoot, so the knee reaches knee_ / 2 to each side of the threshold.
          // With a threshold of -1 dB and a knee of 4 dB, a sample at 0 dB has over = 1 and d = 2,
          // and its bias is 6 * 6 / 32 = 1.125 dB. At the upper edge both formulas give knee_ / 2,
          // so the curve has no jump.
          const float d = 2.0f * over;
          if (d < -knee_)
            bias = 0.0f;
          else if (std::fabs(d) <= knee_)
            bias = (knee_ + d) * (knee_ + d) / (8.0f * knee_);
          else
            bias = over;
        }
        // max() takes a rising cut over at once, while a falling one fades with the release
        // factor; the attack stage then softens the rise.
        integ_[k] = std::max(bias, release_ * integ_[k] + (1.0f - release_) * bias);
        peak_[k] = attack_ * peak_[k] + (1.0f - attack_) * integ_[k];
        float mx = peak_[0];
        for (uint16_t j = 1; j < ch; ++j) mx = std::max(mx, peak_[j]);
        // mx is a reduction in decibels: 20 gives a gain of 0.1. Using the largest envelope means
        // that a peak on one channel turns the others down too.
        if (mx != 0.0f) x *= std::pow(10.0f, -mx / 20.0f);
      }
    }
    return n;
  }

 private:
  float threshold_, knee_, attack_, release_, quiet_below_;
  float integ_[kMaxChannels] = {};
  float peak_[kMaxChannels] = {};
};

// Discards the first d of the inner source during the first pulls; the constructor only counts the
// frames and reserves the scratch buffer.
class Skip final : public Wrap {
 public:
  Skip(SourcePtr in, Nanos d)
      : Wrap(std::move(in)), left_(frames_for(d, in_->sample_rate())), scratch_(kScratchFrames * in_->channels()) {}
  size_t read(float* out, size_t frames) override {
    // Bounded discarding per pull keeps a long skip from stalling one render period.
    size_t budget = 65536;
    while (left_ > 0 && budget > 0) {
      // Never more than is left to skip, so left_ cannot wrap below zero. The budget allows 64
      // full scratch blocks per pull.
      size_t want = std::min<uint64_t>({left_, kScratchFrames, budget});
      size_t got = in_->read(scratch_.data(), want);
      left_ -= got;
      budget -= std::min(budget, want);
      // A short read means that the inner source has no more for now, so asking again in this pull
      // would be wasted.
      if (got < want) break;
    }
    if (left_ > 0) return 0;
    return in_->read(out, frames);
  }
  bool exhausted() const override { return in_->exhausted(); }
  SeekStatus seek(Nanos pos) override {
    // The position goes to the inner source unchanged, and whatever was still to be skipped is
    // forgotten.
    left_ = 0;
    return in_->seek(pos);
  }

 private:
  uint64_t left_;
  std::vector<float> scratch_;
};

class Take final : public Wrap {
 public:
  Take(SourcePtr in, Nanos d) : Wrap(std::move(in)), d_(d) {
    const auto rate = static_cast<__int128>(in_->sample_rate());
    // Rounds to the nearest frame: 15 ms at 44100 Hz are 661.5 frames and become 662. The product
    // is 128 bits wide because nanoseconds times the rate outgrow 64 bits after about 53 hours at
    // 48000 Hz.
    left_ =
        d.count() <= 0 ? 0 : static_cast<uint64_t>((static_cast<__int128>(d.count()) * rate + 500000000) / 1000000000);
  }
  size_t read(float* out, size_t frames) override {
    size_t want = std::min<uint64_t>(frames, left_);
    if (want == 0) return 0;
    size_t got = in_->read(out, want);
    // Counts frames delivered, not frames asked for, so a starved inner source uses up none of the
    // duration.
    left_ -= got;
    return got;
  }
  bool exhausted() const override { return left_ == 0 || in_->exhausted(); }
  std::optional<Nanos> total_duration() const override {
    auto t = in_->total_duration();
    return t && *t < d_ ? *t : d_;
  }

 private:
  Nanos d_;
  uint64_t left_;
};

class Delay final : public Wrap {
 public:
  Delay(SourcePtr in, Nanos d) : Wrap(std::move(in)), d_(d), left_(frames_for(d, in_->sample_rate())) {}
  size_t read(float* out, size_t frames) override {
    const uint16_t ch = in_->channels();
    // A pull may straddle the end of the delay: with 100 silent frames left and 256 asked for, 100
    // zeros are written and the inner source is asked for the other 156 behind them.
    size_t n = std::min<uint64_t>(frames, left_);
    std::memset(out, 0, n * ch * sizeof(float));
    left_ -= n;
    if (n == frames) return n;
    return n + in_->read(out + n * ch, frames - n);
  }
  bool exhausted() const override { return left_ == 0 && in_->exhausted(); }
  std::optional<Nanos> total_duration() const override {
    auto t = in_->total_duration();
    if (!t) return std::nullopt;
    return *t + d_;
  }
  SeekStatus seek(Nanos pos) override {
    left_ = 0;
    return in_->seek(pos);
  }

 private:
  Nanos d_;
  uint64_t left_;
};

// Plays the inner source once while recording it into mem_, then repeats the recording, so the
// inner source never has to seek. Once replay_ is set it stays set.
class Loop final : public Wrap {
 public:
  Loop(SourcePtr in, Nanos capacity) : Wrap(std::move(in)) {
    cap_frames_ = std::max<uint64_t>(1, frames_for(capacity, in_->sample_rate()));
    // Zero-filled so that the pages are committed here rather than on the render thread.
    mem_.assign(cap_frames_ * in_->channels(), 0.0f);
  }
  size_t read(float* out, size_t frames) override {
    const uint16_t ch = in_->channels();
    size_t n = 0;
    while (n < frames) {
      if (!replay_) {
        size_t got = in_->read(out + n * ch, frames - n);
        // Frames beyond the capacity are played but not recorded, and the repeats then hold only
        // the first cap_frames_ frames.
        size_t keep = std::min<uint64_t>(got, cap_frames_ - kept_);
        std::memcpy(mem_.data() + kept_ * ch, out + n * ch, keep * ch * sizeof(float));
        kept_ += keep;
        n += got;
        if (got == 0 || n < frames) {
          if (!in_->exhausted()) return n;  // starved; try again next pull
          if (kept_ == 0) return n;         // nothing to repeat
          // The replay starts within the same pull and fills the rest of the buffer, so no gap is
          // heard at the seam.
          replay_ = true;
          pos_ = 0;
        }
      } else {
        // During replay kept_ is above 0 and pos_ below it, so each round copies at least one
        // frame. A recording shorter than the request is copied several times.
        size_t m = std::min<uint64_t>(frames - n, kept_ - pos_);
        std::memcpy(out + n * ch, mem_.data() + pos_ * ch, m * ch * sizeof(float));
        n += m;
        pos_ += m;
        if (pos_ == kept_) pos_ = 0;
      }
    }
    return n;
  }
  // Once a frame has been recorded the loop has no end.
  bool exhausted() const override { return kept_ == 0 && in_->exhausted(); }
  std::optional<Nanos> total_duration() const override { return std::nullopt; }
  SeekStatus seek(Nanos) override { return SeekStatus::failed(kLoopSeekRefused); }
  SeekStatus seek_progress() override { return SeekStatus::done(); }

 private:
  std::vector<float> mem_;
  uint64_t cap_frames_ = 0, kept_ = 0, pos_ = 0;
  bool replay_ = false;
};

// Channel mapping of one frame.
inline void map_frame(const float* in, uint16_t from, float* out, uint16_t to) {
  if (from == to) {
    for (uint16_t c = 0; c < to; ++c) out[c] = in[c];
  } else if (from == 1) {
    for (uint16_t c = 0; c < to; ++c) out[c] = in[0];
  } else if (to == 1) {
    float s = 0;
    for (uint16_t c = 0; c < from; ++c) s += in[c];
    // The mean rather than the sum keeps full-scale input within full scale: 0.5 and 0.3 give 0.4.
    out[0] = s / static_cast<float>(from);
  } else {
    // Channels are matched by index without mixing: surplus ones are dropped, missing ones are
    // silent.
    for (uint16_t c = 0; c < to; ++c) out[c] = c < from ? in[c] : 0.0f;
  }
}

// With equal rates read_direct() only maps channels. Otherwise frames are mapped into buf_ and
// interpolated at the fractional index pos_, which advances by step_ input frames per output
// frame, 0.91875 from 44100 to 48000 Hz.
class Convert final : public Source {
 public:
  Convert(SourcePtr in, uint16_t ch, uint32_t rate)
      : in_(std::move(in)),
        ch_(ch),
        rate_(rate),
        from_ch_(in_->channels()),
        step_(static_cast<double>(in_->sample_rate()) / rate),
        raw_(kScratchFrames * from_ch_),
        buf_((kScratchFrames + 4) * ch_) {
    reset();
  }
  uint16_t channels() const override { return ch_; }
  uint32_t sample_rate() const override { return rate_; }
  std::optional<Nanos> total_duration() const override { return in_->total_duration(); }
  SeekStatus seek(Nanos pos) override {
    SeekStatus s = in_->seek(pos);
    if (s.kind != SeekStatus::Failed) reset();
    return s;
  }
  SeekStatus seek_progress() override { return in_->seek_progress(); }
  void release() override { in_->release(); }
  // When resampling, the inner source can end while its last frames still wait in buf_, so the end
  // is reported only after refill() has set done_.
  bool exhausted() const override { return in_->sample_rate() == rate_ ? in_->exhausted() : done_; }

  size_t read(float* out, size_t frames) override {
    if (in_->sample_rate() == rate_) return read_direct(out, frames);
    size_t n = 0;
    while (n < frames && !done_) {
      size_t i = static_cast<size_t>(pos_);
      // The curve needs frames i - 1 to i + 2. After a refill the index is worked out again, since
      // pos_ has moved with the buffer.
      if (i + 2 >= len_) {
        if (!refill()) break;
        continue;
      }
      const float t = static_cast<float>(pos_ - static_cast<double>(i));
      const float* x0 = &buf_[(i - 1) * ch_];
      const float* x1 = x0 + ch_;
      const float* x2 = x1 + ch_;
      const float* x3 = x2 + ch_;
      for (uint16_t c = 0; c < ch_; ++c) {
        // Catmull-Rom cubic through four neighbours: it gives x1 at t = 0 and x2 at t = 1, so
        // neighbouring pieces meet.
        const float c1 = 0.5f * (x2[c] - x0[c]);
        const float c2 = x0[c] - 2.5f * x1[c] + 2.0f * x2[c] - 0.5f * x3[c];
        const float c3 = 0.5f * (x3[c] - x0[c]) + 1.5f * (x1[c] - x2[c]);
        out[n * ch_ + c] = ((c3 * t + c2) * t + c1) * t + x1[c];
      }
      ++n;
      pos_ += step_;
    }
    return n;
  }

 private:
  void reset() {
    std::fill(buf_.begin(), buf_.end(), 0.0f);
    len_ = 1;  // buf_[0] is the silent frame before the first one
    pos_ = 1.0;
    padded_ = false;
    done_ = false;
  }
  // Keeps the frames from floor(pos)−1 on and appends what the inner source delivers. False when
  // nothing could be added (starved, or finished).
  bool refill() {
    size_t i = static_cast<size_t>(pos_);
    size_t keep_from = i - 1;
    if (keep_from > 0) {
      // With len_ 1025 and pos_ 1023.4, frame 1022 moves to index 0, three frames are kept and
      // pos_ becomes 1.4, so the fraction survives.
      size_t keep = len_ > keep_from ? len_ - keep_from : 0;
      std::memmove(buf_.data(), buf_.data() + keep_from * ch_, keep * ch_ * sizeof(float));
      len_ = keep;
      pos_ -= static_cast<double>(keep_from);
    }
    // read() calls in only when i + 2 is not buffered, so at most three frames are kept and a full
    // scratch block fits.
    size_t room = kScratchFrames + 4 - len_;
    size_t want = std::min(room, kScratchFrames);
    size_t got = in_->read(raw_.data(), want);
    for (size_t f = 0; f < got; ++f) map_frame(&raw_[f * from_ch_], from_ch_, &buf_[(len_ + f) * ch_], ch_);
    len_ += got;
    if (got > 0) return true;
    if (!in_->exhausted()) return false;
    if (!padded_) {
      // Two silent frames let the last real frames be interpolated.
      std::memset(&buf_[len_ * ch_], 0, 2 * ch_ * sizeof(float));
      len_ += 2;
      padded_ = true;
      return true;
    }
    done_ = true;
    return false;
  }
  size_t read_direct(float* out, size_t frames) {
    if (from_ch_ == ch_) {
      size_t n = in_->read(out, frames);
      if (n < frames && in_->exhausted()) done_ = true;
      return n;
    }
    size_t n = 0;
    while (n < frames) {
      size_t want = std::min(frames - n, kScratchFrames);
      size_t got = in_->read(raw_.data(), want);
      for (size_t f = 0; f < got; ++f) map_frame(&raw_[f * from_ch_], from_ch_, out + (n + f) * ch_, ch_);
      n += got;
      if (got < want) {
        if (in_->exhausted()) done_ = true;
        break;
      }
    }
    return n;
  }

  // Members are initialised in this order: from_ch_ is read from in_, and raw_ is sized by
  // from_ch_.
  SourcePtr in_;
  uint16_t ch_;
  uint32_t rate_;
  uint16_t from_ch_;
  double step_;
  std::vector<float> raw_, buf_;
  size_t len_ = 0;
  double pos_ = 1.0;
  bool padded_ = false, done_ = false;
};

}  // namespace

SourcePtr silence(uint16_t channels, uint32_t rate) { return std::make_unique<Silence>(channels, rate); }
SourcePtr sine(float frequency, uint32_t rate, uint16_t channels, float amplitude) {
  return std::make_unique<Sine>(frequency, rate, channels, amplitude);
}
SourcePtr from_samples(const float* interleaved, size_t frames, uint16_t channels, uint32_t rate) {
  return std::make_unique<Samples>(interleaved, frames, channels, rate);
}
SourcePtr amplify(SourcePtr inner, float factor) { return std::make_unique<AmplifyConst>(std::move(inner), factor); }
SourcePtr amplify(SourcePtr inner, GainCellPtr gain) {
  return std::make_unique<AmplifyCell>(std::move(inner), std::move(gain));
}
SourcePtr limit(SourcePtr inner, LimitSettings settings) {
  return std::make_unique<Limiter>(std::move(inner), settings);
}
SourcePtr skip_duration(SourcePtr inner, Nanos d) { return std::make_unique<Skip>(std::move(inner), d); }
SourcePtr take_duration(SourcePtr inner, Nanos d) { return std::make_unique<Take>(std::move(inner), d); }
SourcePtr delay(SourcePtr inner, Nanos d) { return std::make_unique<Delay>(std::move(inner), d); }
SourcePtr loop(SourcePtr inner, Nanos capacity) { return std::make_unique<Loop>(std::move(inner), capacity); }
SourcePtr convert(SourcePtr inner, uint16_t channels, uint32_t rate) {
  // With nothing to convert the inner source itself is returned, which spares a layer in each
  // read.
  if (inner->channels() == channels && inner->sample_rate() == rate) return inner;
  return std::make_unique<Convert>(std::move(inner), channels, rate);
}

}  // namespace vz::playback
