// The microphone resampler and its filter bank: exact counts and delay, mono mixing, non-finite input,
// and the frequency response and aliasing figures for 48,000 and 96,000 Hz inputs (printed).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "audio/voice_ring_rt.h"
#include "microphone/filter_bank.h"
#include "microphone/resampler_rt.h"
#include "support/signal.h"

namespace vz {
namespace {

constexpr double kPi = std::numbers::pi;

float identity(float x) { return x; }

// Runs interleaved float input through a resampler into a live ring and takes every output sample
// straight from the ring (a reader at gain 1 after its fade-in would delay and shape the start).
std::shared_ptr<VoiceRing> started_ring() {
  auto ring = std::make_shared<VoiceRing>();
  ring->next_generation();
  ring->set_active(true);
  return ring;
}

struct Rig {
  std::shared_ptr<VoiceRing> ring = started_ring();
  VoiceRingReader reader{ring};
  MicrophoneResampler resampler;
  std::vector<float> out;
  bool primed = false;

  Rig(uint32_t rate, uint16_t channels) : resampler(build_microphone_fir(rate), ring, channels, rate) {}
  // Feeds the input in blocks and drains the ring after each (the reader's gain ramp is undone).
  void run(const std::vector<float>& interleaved, size_t block_samples) {
    for (size_t i = 0; i < interleaved.size(); i += block_samples) {
      const size_t n = std::min(block_samples, interleaved.size() - i);
      resampler.resample_capture_block(interleaved.data() + i, n, &identity);
      drain();
    }
  }
  void drain() {
    uint64_t n = ring->pending();
    if (!primed && n < VoiceRing::kPreRoll) return;
    primed = true;
    for (uint64_t k = 0; k < n; ++k) {
      float v = reader.read();
      float after = reader.gain();
      out.push_back(after > 0 ? v / after : 0.0f);
    }
  }
};

std::vector<float> sine(double freq, uint32_t rate, size_t frames, double amp = 0.5) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(amp * std::sin(2 * kPi * freq * i / rate));
  return v;
}

// The amplitude of `freq` in `x` after its first `skip` samples.
double tail_amplitude(const std::vector<float>& x, double freq, size_t skip) {
  std::vector<float> tail(x.begin() + static_cast<long>(skip), x.end());
  return 2.0 * std::sqrt(test::tone_power(tail, 44100, freq));
}

double ratio_db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(MicrophoneResampler, Mono44100PassesOneForOneDelayedByTheFilterCentre) {
  Rig rig(44100, 1);
  std::vector<float> impulse(4000, 0.0f);
  impulse[1000] = 1.0f;
  rig.run(impulse, 1000);
  ASSERT_EQ(rig.ring->pending() + rig.out.size(), 4000u);
  // The phase-0 filter is symmetric about 31.5: the impulse comes out spread over taps 31 and 32.
  std::vector<float> all = rig.out;
  double centre = 0, weight = 0;
  for (size_t i = 900; i < all.size() && i < 1200; ++i) {
    centre += static_cast<double>(i) * all[i];
    weight += all[i];
  }
  EXPECT_NEAR(centre / weight, 1031.5, 0.01);
  EXPECT_NEAR(weight, 1.0, 1e-4);
}

TEST(MicrophoneResampler, OutputCountsFollowTheRates) {
  struct Case {
    uint32_t rate;
    size_t frames;
    size_t expected;
  };
  for (Case c : {Case{48000, 48000, 44100}, Case{96000, 96000, 44100}, Case{8000, 8000, 44100},
                 Case{192000, 19200, 4410}, Case{44100, 44100, 44100}}) {
    Rig rig(c.rate, 1);
    rig.run(std::vector<float>(c.frames, 0.1f), 400);
    EXPECT_EQ(rig.out.size() + rig.ring->pending(), c.expected) << c.rate;
    EXPECT_EQ(rig.ring->dropped(), 0u) << c.rate;
  }
}

TEST(MicrophoneResampler, EightKilohertzInputIsBandLimitedAt3600Hz) {
  auto bank = build_microphone_fir(8000);
  Rig pass(8000, 1), edge(8000, 1);
  pass.run(sine(1000, 8000, 16000), 200);
  edge.run(sine(3900, 8000, 16000), 200);
  const double a = tail_amplitude(pass.out, 1000, 4410), b = tail_amplitude(edge.out, 3900, 4410);
  std::printf("[figures] 8,000 Hz input: 1 kHz %+.3f dB, 3.9 kHz %+.1f dB\n", ratio_db(a / 0.5), ratio_db(b / 0.5));
  EXPECT_NEAR(ratio_db(a / 0.5), 0.0, 0.05);
  EXPECT_LT(ratio_db(b / 0.5), -12.0);
}

TEST(MicrophoneResampler, StereoMixesTwoChannelsIgnoresTheRestAndSilencesNonFinite) {
  struct Case {
    const char* name;
    uint16_t channels;
    std::vector<float> frame;
    float expected;
  };
  const float nan = std::nanf(""), inf = INFINITY;
  for (const Case& c :
       {Case{"one silent channel: half level", 2, {0.8f, 0.0f}, 0.4f},
        Case{"third channel ignored", 3, {0.2f, 0.2f, 1.0f}, 0.2f}, Case{"NaN counts as 0", 2, {nan, 0.6f}, 0.3f},
        Case{"infinity counts as 0, not clipped", 2, {0.6f, inf}, 0.3f},
        Case{"over full scale is clamped", 1, {3.0f}, 1.0f}}) {
    Rig rig(44100, c.channels);
    std::vector<float> in;
    for (int i = 0; i < 3000; ++i) in.insert(in.end(), c.frame.begin(), c.frame.end());
    if (c.channels > 1) in.push_back(0.5f);  // a partial frame at the end is ignored
    rig.run(in, in.size());
    ASSERT_GT(rig.out.size(), 2000u) << c.name;
    EXPECT_NEAR(rig.out[2500], c.expected, 1e-5) << c.name;
    EXPECT_EQ(rig.ring->pending() + rig.out.size(), 3000u) << c.name;
  }
}

TEST(MicrophoneResampler, InactiveRingIgnoresTheBlock) {
  auto ring = std::make_shared<VoiceRing>();
  MicrophoneResampler r(build_microphone_fir(48000), ring, 1, 48000);
  std::vector<float> in(4800, 0.5f);
  r.resample_capture_block(in.data(), in.size(), &identity);
  EXPECT_EQ(ring->pending(), 0u);
}

// |H(f)| of one phase of the bank at input rate `rate`.
double bank_response(const FilterBank& bank, size_t phase, double f, double rate) {
  std::complex<double> h = 0;
  for (size_t k = 0; k < kFilterTaps; ++k)
    h += static_cast<double>(bank[phase][k]) * std::polar(1.0, -2 * kPi * f * k / rate);
  return std::abs(h);
}

TEST(MicrophoneResampler, FrequencyResponseAndAliasingFigures) {
  for (uint32_t rate : {48000u, 96000u}) {
    auto bank = build_microphone_fir(rate);
    const double cutoff = 0.9 * std::min(1.0, 44100.0 / rate) * rate / 2;
    EXPECT_NEAR(cutoff, 19845.0, 0.01);
    // Passband 0..15 kHz over all 256 phases: the ripple.
    double lo = 1e9, hi = -1e9;
    for (size_t p = 0; p < kFilterPhases; p += 15)
      for (double f = 0; f <= 15000; f += 250) {
        double g = ratio_db(bank_response(*bank, p, f, rate));
        lo = std::min(lo, g);
        hi = std::max(hi, g);
      }
    // Worst gain of everything at or above the output's Nyquist frequency (what folds back).
    double stop = -1e9;
    for (size_t p = 0; p < kFilterPhases; p += 15)
      for (double f = 22050; f <= rate / 2.0; f += 50)
        stop = std::max(stop, ratio_db(bank_response(*bank, p, f, rate)));
    double at_cutoff = ratio_db(bank_response(*bank, 0, cutoff, rate));
    std::printf(
        "[figures] filter bank %u Hz: passband 0-15 kHz ripple %+.4f .. %+.4f dB; %.0f Hz %+.2f dB; "
        "worst at >= 22,050 Hz %+.1f dB\n",
        rate, lo, hi, cutoff, at_cutoff, stop);
    for (double f : {1000.0, 10000.0, 17000.0, 18500.0, 19845.0, 21000.0, 22050.0, 24000.0})
      std::printf("[figures]   %u Hz input, response at %6.0f Hz: %+7.2f dB\n", rate, f,
                  ratio_db(bank_response(*bank, 0, f, rate)));
    EXPECT_LT(hi - lo, 0.05);
    EXPECT_LT(stop, -20.0);

    // Measured through the resampler: 1 kHz stays 1 kHz at its level; a tone above 22,050 Hz folds to
    // 44,100 − f and is attenuated.
    Rig tone(rate, 1);
    tone.run(sine(1000, rate, rate * 2), 480);
    const double a1k = tail_amplitude(tone.out, 1000, 4410);
    const double freq = test::zero_cross_frequency(std::vector<float>(tone.out.begin() + 4410, tone.out.end()), 44100);
    std::printf("[figures] %u Hz input, 1 kHz at 0.5: out %.2f Hz, level %+.4f dB\n", rate, freq, ratio_db(a1k / 0.5));
    EXPECT_NEAR(freq, 1000.0, 0.5);
    EXPECT_LT(std::fabs(ratio_db(a1k / 0.5)), hi - lo + 0.01);

    for (double f : {23000.0, rate == 96000u ? 30000.0 : 23900.0}) {
      Rig alias(rate, 1);
      alias.run(sine(f, rate, rate * 2), 480);
      const double folded = tail_amplitude(alias.out, 44100 - f, 4410);
      std::printf("[figures] %u Hz input, %.0f Hz at 0.5: alias at %.0f Hz %+.1f dB\n", rate, f, 44100 - f,
                  ratio_db(folded / 0.5));
      EXPECT_LT(ratio_db(folded / 0.5), -20.0);
    }
  }
}

}  // namespace
}  // namespace vz
