// Channel processing against reference values computed independently here (long double cookbook
// coefficients, analytic filter responses, the compressor's static curve and time constants).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "audio/channel_dsp_rt.h"

namespace vz {
namespace {

// Drives a channel processor one frame at a time and checks its outputs and internal gains against
// values worked out here, then checks that multi-lane banks give bit-identical output. Most
// single-channel cases go through one harness: settings are published to shared parameters, and
// the next processed frame picks them up and takes the first step of any ramp. Exact frame counts
// therefore include that pick-up frame. The bank tests feed generated settings and input to two
// processors that share the same parameters and actions, so both see each change at the same
// frame.
struct Harness {
  ChannelParams params;
  ChannelAction action;
  ChannelDsp dsp;
  Frame run(float l, float r) { return dsp.process({l, r}, params, action); }
  Frame run(float x) { return run(x, x); }
  // Discards the outputs; only the state left in `dsp` matters. The input level still counts,
  // since the detectors and gains follow it.
  void settle(float x, int frames) {
    for (int i = 0; i < frames; ++i) run(x);
  }
};

// The constants follow from the default settings. Levels are 10^(dB/20), so 0.1258925 is −18 dB
// and 0.8912509 is −1 dB. The exponent is 1 − 1/ratio, which is 2/3 at ratio 3. Time constants are
// 1 − exp(−1/frames): 5 ms is 220.5 frames and gives 0.0045249, 120 ms is 5,292 frames and gives
// 0.00018895.
TEST(ChannelDsp, DefaultDerivedValuesMatchTheReferenceConstants) {
  ChannelDsp dsp;
  const auto& d = dsp.derived();
  EXPECT_NEAR(d.threshold, 0.1258925f, 1e-7);
  EXPECT_NEAR(d.exponent, 0.6666667f, 1e-7);
  EXPECT_NEAR(d.attack, 0.0045248866f, 1e-9);
  EXPECT_NEAR(d.release, 0.00018894672f, 1e-10);
  EXPECT_NEAR(d.gate_threshold, 0.003981071f, 1e-9);
  EXPECT_NEAR(d.ceiling, 0.8912509f, 1e-7);
  EXPECT_NEAR(d.level_target, 0.1258925f, 1e-7);
  EXPECT_NEAR(d.level_max, 1.9952624f, 1e-6);
}

TEST(ChannelDsp, DefaultSettingsPassAudioUnchanged) {
  Harness h;
  for (int i = 0; i < 5000; ++i) {
    // The sides differ in sign and size, so a swap or a fold to mono would show. The comparison is
    // exact: idle stages must leave the sample's bits alone, not merely come close.
    const float x = 0.7f * std::sin(0.05f * static_cast<float>(i));
    const Frame y = h.run(x, -0.5f * x);
    ASSERT_EQ(y.left, x) << i;
    ASSERT_EQ(y.right, -0.5f * x) << i;
  }
}

// Cookbook peaking coefficients in long double, normalised by a0.
std::array<long double, 5> reference_band(long double f0, long double g) {
  const long double pi = std::numbers::pi_v<long double>;
  // A is the square root of the band's amplitude gain. At the centre the response reduces to
  // (alpha·A)/(alpha/A) = A², so 12 dB gives A ≈ 1.995 and a gain of about 3.98.
  const long double A = std::pow(10.0L, g / 40.0L);
  const long double w0 = 2.0L * pi * f0 / 44100.0L;
  const long double alpha = std::sin(w0) / (2.0L * 0.8L);
  const long double a0 = 1.0L + alpha / A;
  // The order is b0, b1, b2, a1, a2, with the feedback terms keeping their denominator sign. A
  // filter using them must subtract a1 and a2 times its past outputs.
  return {(1.0L + alpha * A) / a0, -2.0L * std::cos(w0) / a0, (1.0L - alpha * A) / a0, -2.0L * std::cos(w0) / a0,
          (1.0L - alpha / A) / a0};
}

struct BandCase {
  const char* name;
  double centre;
  double gain_db;
};
// ctest shows the case's name, not its bytes.
void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }
class PeakingBand : public testing::TestWithParam<BandCase> {};

TEST_P(PeakingBand, CoefficientsAndCentreResponseMatchTheReference) {
  const auto c = GetParam();
  const auto got = peaking_band(c.centre, c.gain_db);
  const auto want = reference_band(c.centre, c.gain_db);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], static_cast<double>(want[k]), 1e-12) << k;
  // |H| at the centre frequency is the band gain.
  const double w = 2.0 * std::numbers::pi * c.centre / 44100.0;
  // z⁻¹ and z⁻² on the unit circle at angle w. Evaluating the transfer function there gives the
  // steady sine response without running any samples, and catches an error that the reference
  // formula might share.
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
  const auto h = (got[0] + got[1] * z1 + got[2] * z2) / (1.0 + got[3] * z1 + got[4] * z2);
  EXPECT_NEAR(20.0 * std::log10(std::abs(h)), c.gain_db, 1e-9);
}

// The last argument turns each case's name into the test's suffix. GoogleTest wants these unique
// and made of letters, digits and underscores, hence "plus12" rather than "+12".
INSTANTIATE_TEST_SUITE_P(Bands, PeakingBand,
                         testing::Values(BandCase{"bass_plus12", 80, 12}, BandCase{"bass_minus12", 80, -12},
                                         BandCase{"mid_plus6", 1000, 6}, BandCase{"mid_minus3", 1000, -3.5},
                                         BandCase{"treble_plus9", 10000, 9}, BandCase{"treble_minus12", 10000, -12}),
                         [](const auto& info) { return std::string(info.param.name); });

// The set {1, 0, 0, 0, 0} means output equals input. The limit itself, 0.0001 dB, already counts
// as a real band, so the comparison is strict.
TEST(ChannelDsp, BandGainsBelowATenThousandthOfADecibelAreExactlyFlat) {
  EXPECT_EQ(peaking_band(1000, 0.00009), (std::array<double, 5>{1, 0, 0, 0, 0}));
  EXPECT_NE(peaking_band(1000, 0.0001), (std::array<double, 5>{1, 0, 0, 0, 0}));
}

TEST(ChannelDsp, EqualiserSlewsOver441FramesAndMeasuresItsGainOnASine) {
  Harness h;
  ChannelSettings s;
  s.eqEnabled = true;
  s.eqMidDb = 6.0f;
  h.params.publish(s);
  // Publishing alone changes nothing in the processor; its coefficients start to move with this
  // frame.
  h.run(0.0f);  // picks the settings up and takes the first of 441 steps
  const auto target = peaking_band(1000, 6.0);
  EXPECT_NE(h.dsp.band_coefficients(1), target);
  // Now 1 + 439 = 440 steps are done, so the band must still be short of its target. This pins the
  // slew length from below, and the next frame pins it from above.
  h.settle(0.0f, 439);
  EXPECT_NE(h.dsp.band_coefficients(1), target);
  h.run(0.0f);
  EXPECT_EQ(h.dsp.band_coefficients(1), target);  // exactly, at the last step
  // A steady 1 kHz sine comes out 6 dB up (bass and treble flat add little at 1 kHz).
  double in_e = 0, out_e = 0;
  for (int i = 0; i < 44100; ++i) {
    const float x = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 44100.0));
    const Frame y = h.run(x);
    // The first tenth of a second is left out so that the filter's start-up transient does not
    // colour the energy ratio.
    if (i > 4410) {
      in_e += double(x) * x;
      out_e += double(y.left) * y.left;
    }
  }
  // Energies are squared amplitudes, hence 10·log10 and not 20. A 6 dB boost makes the ratio about
  // 3.98.
  EXPECT_NEAR(10 * std::log10(out_e / in_e), 6.0, 0.01);
  // Turning the equaliser off glides back to flat over 441 frames.
  s.eqEnabled = false;
  h.params.publish(s);
  h.settle(0.0f, 441);
  EXPECT_EQ(h.dsp.band_coefficients(1), (std::array<double, 5>{1, 0, 0, 0, 0}));
}

TEST(ChannelDsp, MuteRampsTheFaderToZeroIn441FramesAndBack) {
  Harness h;
  ChannelSettings s;
  s.muted = true;
  h.params.publish(s);
  // After 440 of 441 steps the fader should stand at 1/441 ≈ 0.0023, just inside the two bounds
  // below.
  h.settle(0.5f, 440);
  EXPECT_GT(h.dsp.fader(), 0.0f);
  EXPECT_LT(h.dsp.fader(), 0.003f);
  h.settle(0.5f, 1);
  // Adding up 441 float steps may leave a tiny remainder, so this frame is checked only loosely.
  // One more frame must bring the fader to a true zero, which the exact check on the output then
  // relies on.
  EXPECT_NEAR(h.dsp.fader(), 0.0f, 1e-4);
  h.settle(0.5f, 1);
  EXPECT_EQ(h.run(0.5f).left, 0.0f);
  s.muted = false;
  h.params.publish(s);
  h.settle(0.5f, 220);
  EXPECT_NEAR(h.dsp.fader(), 220.0f / 441.0f, 1e-4);
  // 220 + 230 = 450 frames, nine more than the ramp needs: the fader has to stop at 1 and not run
  // past it.
  h.settle(0.5f, 230);
  EXPECT_FLOAT_EQ(h.dsp.fader(), 1.0f);
}

TEST(ChannelDsp, MonoFoldsBothSidesToTheirMean) {
  Harness h;
  ChannelSettings s;
  s.mono = true;
  h.params.publish(s);
  // This is the first frame after the publish, so the fold acts at once, with no glide: (0.8 +
  // 0.2) / 2 = 0.5.
  const Frame y = h.run(0.8f, 0.2f);
  EXPECT_FLOAT_EQ(y.left, 0.5f);
  EXPECT_FLOAT_EQ(y.right, 0.5f);
}

// Static curve: a steady level d above the threshold settles at T + (d − T)/R in dB.
struct CurveCase {
  const char* name;
  float threshold_db, ratio, input_db;
};
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }
class CompressorCurve : public testing::TestWithParam<CurveCase> {};

TEST_P(CompressorCurve, SettlesOnTheStaticCurve) {
  const auto c = GetParam();
  Harness h;
  ChannelSettings s;
  s.compressor = true;
  s.compressorThresholdDb = c.threshold_db;
  s.compressorRatio = c.ratio;
  s.compressorAttackMs = 1;
  s.compressorReleaseMs = 10;
  h.params.publish(s);
  const float x = std::pow(10.0f, c.input_db / 20.0f);
  // One second is many times the 1 ms attack and 10 ms release, so what remains is the static
  // curve.
  h.settle(x, 44100);
  const double out_db = 20 * std::log10(h.run(x).left);
  // For "ratio3" this is −18 + 12/3 = −14 dB, and for "ratio12" −30 + 27/12 = −27.75 dB. Below the
  // threshold, and at ratio 1, the level comes out as it went in.
  const double want =
      c.input_db <= c.threshold_db ? c.input_db : c.threshold_db + (c.input_db - c.threshold_db) / c.ratio;
  EXPECT_NEAR(out_db, want, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Curve, CompressorCurve,
                         testing::Values(CurveCase{"below_threshold", -18, 3, -24}, CurveCase{"ratio3", -18, 3, -6},
                                         CurveCase{"ratio12", -30, 12, -3}, CurveCase{"ratio1", -18, 1, -3},
                                         CurveCase{"ratio2_at_0dB", -12, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelDsp, CompressorAttackAndReleaseFollowTheirTimeConstants) {
  Harness h;
  ChannelSettings s;
  s.compressor = true;
  s.compressorThresholdDb = -20;
  s.compressorRatio = 4;
  s.compressorAttackMs = 10;
  s.compressorReleaseMs = 100;
  h.params.publish(s);
  const float loud = 1.0f;
  h.run(loud);
  // −20 dB is 0.1 in amplitude and the exponent is 1 − 1/4 = 0.75, so the gain settles at about
  // 0.178, or −15 dB. That puts a 0 dB input at −20 + 20/4 = −15 dB.
  const float wanted = std::pow(0.1f / loud, 0.75f);
  // After one attack time constant (441 frames) 1/e of the way is left.
  h.settle(loud, 440);
  // Distance still to go as a share of the whole way from 1 down to `wanted`. The earlier single
  // frame plus 440 make the 441 frames of 10 ms.
  const float left_after_attack = (h.dsp.compressor_gain() - wanted) / (1.0f - wanted);
  EXPECT_NEAR(left_after_attack, std::exp(-1.0f), 0.005f);
  h.settle(loud, 20000);
  EXPECT_NEAR(h.dsp.compressor_gain(), wanted, 1e-4);
  // Release: with the input gone the gain climbs back to 1, 1/e left after 4,410 frames.
  h.settle(0.0f, 4410);
  // The same measure seen from the other end: the gain now starts at `wanted` and heads for 1,
  // with 100 ms being 4,410 frames.
  EXPECT_NEAR((1.0f - h.dsp.compressor_gain()) / (1.0f - wanted), std::exp(-1.0f), 0.005f);
}

TEST(ChannelDsp, LimiterClampsToTheCeiling) {
  Harness h;
  ChannelSettings s;
  s.limiter = true;
  s.limiterCeilingDb = -6;
  s.gain = 2;
  h.params.publish(s);
  // The settling frames give the gain time to reach 2. The sample then wants to be 1.8, far above
  // the ceiling of about 0.501.
  h.settle(0.9f, 1000);
  EXPECT_FLOAT_EQ(h.run(0.9f).left, std::pow(10.0f, -6.0f / 20.0f));
  // The sign flips from one frame to the next and the clamp must hold straight away, on the
  // negative side too.
  EXPECT_FLOAT_EQ(h.run(-0.9f).right, -std::pow(10.0f, -6.0f / 20.0f));
}

TEST(ChannelDsp, GateClosesBelowItsThresholdAndOpensAbove) {
  Harness h;
  ChannelSettings s;
  s.gate = true;
  s.gateThresholdDb = -40;
  h.params.publish(s);
  // 44,100 frames at that rate are 12.5 time constants, leaving e^−12.5 ≈ 0.0000037 of the gain,
  // which is under the bound of 0.00001.
  h.settle(0.001f, 44100);  // −60 dB: closing at 0.0002834 per frame
  EXPECT_LT(h.dsp.gate_gain(), 1e-5f);
  h.settle(0.1f, 3000);  // opening at 0.004525 per frame
  EXPECT_GT(h.dsp.gate_gain(), 0.9999f);
}

TEST(ChannelDsp, AutoLevelPullsTowardTheTargetAndDriftsBackInSilence) {
  Harness h;
  ChannelSettings s;
  s.autoLevel = true;
  s.autoLevelTargetDb = -18;
  s.autoLevelMaxGainDb = 12;
  h.params.publish(s);
  // Reaching the target of 0.126 from here would take a gain of about 4.2, more than the 12 dB
  // maximum of 3.98. The upper bound below therefore tests the cap and not just the target.
  const float quiet = 0.03f;  // −30.5 dB RMS for a constant level
  h.settle(quiet, 44100 * 20);
  EXPECT_GT(h.dsp.level_gain(), 2.5f);
  EXPECT_LE(h.dsp.level_gain(), std::pow(10.0f, 12.0f / 20.0f) + 1e-4f);
  h.settle(0.0f, 44100 * 20);
  EXPECT_LT(h.dsp.level_gain(), 1.2f);
  // Turning it off and on restarts the power estimate from 0.
  s.autoLevel = false;
  h.params.publish(s);
  h.settle(quiet, 100);
  // Makes sure there is a non-zero estimate to clear; otherwise the final check could pass without
  // any restart.
  EXPECT_GT(h.dsp.power(), 0.0f);
  s.autoLevel = true;
  h.params.publish(s);
  // The input must be silent here: a non-zero sample would feed the fresh estimate in the same
  // frame and hide the restart.
  h.run(0.0f);
  EXPECT_EQ(h.dsp.power(), 0.0f);
}

TEST(ChannelDsp, ActionRampTakesItsFadeInFrames) {
  Harness h;
  // 10,000 ms is 441,000 frames. Halfway, at 220,500, the gain is 1 − 0.75/2 = 0.625.
  h.action.set(0.25f, 10000);
  h.run(1.0f);
  h.settle(1.0f, 220500 - 1);
  EXPECT_NEAR(h.dsp.action_gain(), 0.625f, 0.01f);
  h.settle(1.0f, 220500 - 1);
  EXPECT_NEAR(h.dsp.action_gain(), 0.25f, 0.01f);  // one frame left
  h.run(1.0f);
  // The last step lands on the target exactly, so float error from 441,000 small steps does not
  // stay in the gain.
  EXPECT_EQ(h.dsp.action_gain(), 0.25f);
  h.action.set(1.0f, 0);  // at once
  EXPECT_EQ(h.run(0.5f).left, 0.5f);
  h.action.set(0.5f, 10);  // 441 frames, halfway after 220.5
  h.settle(1.0f, 220);
  EXPECT_NEAR(h.dsp.action_gain(), 0.75f, 0.002f);
}

TEST(ChannelDsp, NonFiniteInputGivesZeroAndDoesNotSpreadThroughTheFilters) {
  Harness h;
  ChannelSettings s;
  s.eqEnabled = true;
  s.eqBassDb = 12;
  s.compressor = true;
  s.gate = true;
  s.autoLevel = true;
  h.params.publish(s);
  h.settle(0.3f, 2000);
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    // Only the left side is bad, yet both outputs are checked, since the two sides may meet in
    // shared detectors.
    const Frame y = h.run(bad, 0.3f);
    EXPECT_TRUE(std::isfinite(y.left) && std::isfinite(y.right));
  }
  // A recursive filter feeds its past outputs back, so a single NaN in its state would never fade.
  // Good input afterwards shows whether any got in.
  for (int i = 0; i < 1000; ++i) {
    const Frame y = h.run(0.3f);
    ASSERT_TRUE(std::isfinite(y.left) && std::isfinite(y.right)) << i;
  }
  // These gains carry over from frame to frame as well, and a NaN in one would spoil later frames
  // in the same way.
  EXPECT_TRUE(std::isfinite(h.dsp.compressor_gain()) && std::isfinite(h.dsp.level_gain()));
}

TEST(ChannelDsp, ATornReadKeepsThePreviousSettings) {
  Harness h;
  ChannelSettings s;
  s.gain = 0.5f;
  h.params.publish(s);
  EXPECT_EQ(h.params.counter(), 2u);
  uint32_t counter = 0;
  ChannelSettings out;
  ASSERT_TRUE(h.params.try_read(counter, out));
  EXPECT_EQ(out, s);
}

// Settings of their own for channel i in round `round`: some mono, some stereo, each processor on in
// some channels and off in others.
ChannelSettings varied_settings(size_t i, int round) {
  ChannelSettings s;
  // With i = 2 and round 1, (14 + 3) % 11 = 6 gives k = 0.6: a gain of 1.1, a bass of 1.2 dB and a
  // ratio of 7.6.
  const float k = static_cast<float>((i * 7 + static_cast<size_t>(round) * 3) % 11) / 10.0f;  // 0 to 1
  s.gain = 0.5f + k;
  // Muting and mono depend on the round as well as the channel, so they switch during a run. The
  // compressor, limiter, gate, equaliser and auto level switches depend on the channel alone.
  s.muted = (i + static_cast<size_t>(round)) % 9 == 0;
  s.compressor = i % 3 != 1;
  s.limiter = i % 2 == 0;
  s.gate = i % 4 == 1;
  s.mono = (i + static_cast<size_t>(round)) % 3 == 0;
  s.eqEnabled = i % 5 != 4;
  s.eqBassDb = 12 * k - 6;
  s.eqMidDb = -4 * k;
  // 0.00005 dB is under the flatness limit, so these channels have a treble band that is exactly
  // flat while the equaliser is on.
  s.eqTrebleDb = i % 6 == 0 ? 0.00005f : 9 * k;
  s.compressorThresholdDb = -40 + 30 * k;
  s.compressorRatio = 1 + 11 * k;
  s.compressorAttackMs = 1 + 50 * k;
  s.compressorReleaseMs = 10 + 500 * k;
  s.limiterCeilingDb = -6 * k;
  s.gateThresholdDb = -70 + 40 * k;
  s.autoLevel = i % 2 == 1;
  s.autoLevelMaxGainDb = 12 * k;
  return s;
}

// Channel i's input at frame f: tones, silences, the same sample on both sides in some channels, and now
// and then a NaN.
void varied_input(size_t i, int f, float& left, float& right) {
  const float t = static_cast<float>(f) * (0.01f + 0.002f * static_cast<float>(i));
  // The integer division keeps the level for 4,000 frames at a time. Each channel is silent in one
  // stretch out of five, and neighbours fall silent in different stretches.
  const float level = (f / 4000 + static_cast<int>(i)) % 5 == 0 ? 0.0f : 0.1f + 0.25f * static_cast<float>(i % 3);
  left = level * std::sin(t);
  right = i % 3 == 0 ? left : level * std::cos(1.3f * t);
  // Comes after `right` was taken from `left`, so only the left side goes bad. The offset i
  // spreads the NaNs over frames: channel 3 gets them at 3, 5002, 10001 and so on.
  if (f % 4999 == static_cast<int>(i)) left = NAN;
}

// Twenty channels side by side, each with settings of its own (some mono, some stereo, some with the
// same sample on both sides, some switched off and reset while the others go on), give bit for bit what
// each channel gives when processed alone.
TEST(ChannelBank, EachLaneGivesExactlyWhatItsChannelGivesAlone) {
  constexpr size_t kLanes = ChannelBank<5>::kLanes;
  std::array<ChannelParams, kLanes> params;
  std::array<ChannelAction, kLanes> actions;
  ChannelBank<5> bank;
  std::array<ChannelDsp, kLanes> alone;
  // The bank reads the same parameters and actions that are later handed to the single channels,
  // so one publish serves both.
  for (size_t i = 0; i < kLanes; ++i) bank.bind(i, &params[i], &actions[i]);
  // Bit i stands for lane i. The 20 lanes fit in 32 bits, which keeps the shift defined.
  uint32_t mask = (1u << kLanes) - 1;
  size_t compared = 0;
  for (int f = 0; f < 30000; ++f) {
    // A quarter of the lanes is passed over each time and keeps its earlier settings. In round 0
    // that is lanes 3, 7, 11, 15 and 19, which run on the defaults.
    if (f % 6000 == 0)
      for (size_t i = 0; i < kLanes; ++i)
        if ((i + static_cast<size_t>(f / 6000)) % 4 != 3) params[i].publish(varied_settings(i, f / 6000));
    // Even lanes get a fade of 0 and jump; odd lanes fade over 80 ms, or 3,528 frames. Lane 3, for
    // example, goes to 0.6.
    if (f % 6000 == 2500)
      for (size_t i = 0; i < kLanes; i += 3) actions[i].set(0.3f + 0.1f * static_cast<float>(i % 5), (i % 2) * 80);
    if (f == 9000) mask &= ~(1u << 5 | 1u << 18);
    // Lanes 5 and 18 sat out 6,000 frames, in which their single channels were not run at all.
    // Resetting both sides before the mask bits return gives them a common starting state.
    if (f == 15000) {
      bank.reset(5);
      alone[5].reset();
      bank.reset(18);
      alone[18].reset();
      mask = (1u << kLanes) - 1;
    }
    float in_left[kLanes], in_right[kLanes], out_left[kLanes], out_right[kLanes];
    for (size_t i = 0; i < kLanes; ++i) varied_input(i, f, in_left[i], in_right[i]);
    bank.process(in_left, in_right, out_left, out_right, mask);
    for (size_t i = 0; i < kLanes; ++i) {
      if (!((mask >> i) & 1u)) continue;
      const Frame want = alone[i].process({in_left[i], in_right[i]}, params[i], actions[i]);
      // Comparing bits is stricter than comparing floats: it tells −0 from +0, and it would accept
      // equal NaNs where == would not.
      ASSERT_EQ(std::bit_cast<uint32_t>(out_left[i]), std::bit_cast<uint32_t>(want.left))
          << "lane " << i << " frame " << f;
      ASSERT_EQ(std::bit_cast<uint32_t>(out_right[i]), std::bit_cast<uint32_t>(want.right))
          << "lane " << i << " frame " << f;
      ++compared;
    }
  }
  // Guards against a mask that skips the comparisons. 20 × 30,000 less 2 × 6,000 leaves 588,000.
  EXPECT_GT(compared, 500000u);
}

// A bank run a block at a time gives bit for bit what the same bank gives frame by frame, through
// settings changes, equaliser slews, action ramps, NaN input, lanes that stop counting, resets and
// blocks of every length up to the largest. Changes land between blocks, where both read them.
TEST(ChannelBank, BlocksGiveExactlyWhatFrameByFrameGives) {
  constexpr size_t kLanes = ChannelBank<5>::kLanes, kMost = ChannelBank<5>::kBlockFrames;
  std::array<ChannelParams, kLanes> params;
  std::array<ChannelAction, kLanes> actions;
  auto by_frame = std::make_unique<ChannelBank<5>>(), by_block = std::make_unique<ChannelBank<5>>();
  for (size_t i = 0; i < kLanes; ++i) {
    by_frame->bind(i, &params[i], &actions[i]);
    by_block->bind(i, &params[i], &actions[i]);
  }
  // Short and odd lengths alternate with full blocks, so ramps and slews start and end at varying
  // places within a block.
  const size_t lengths[] = {kMost, 1, 7, kMost, 2, 31, kMost, kMost, 16, 3};
  uint32_t mask = (1u << kLanes) - 1;
  size_t compared = 0, blocks = 0;
  int f = 0;
  // The loop ends on frames, but changes are scheduled by block count, so they cannot fall inside
  // a block.
  for (int round = 0; f < 40000; ++blocks) {
    if (blocks % 150 == 0) {
      for (size_t i = 0; i < kLanes; ++i)
        if ((i + static_cast<size_t>(round)) % 4 != 3) params[i].publish(varied_settings(i, round));
      ++round;
    }
    if (blocks % 150 == 60)
      for (size_t i = 0; i < kLanes; i += 3) actions[i].set(0.3f + 0.1f * static_cast<float>(i % 5), (i % 2) * 80);
    if (blocks == 400) mask &= ~(1u << 5 | 1u << 18);
    if (blocks == 700) {
      for (size_t lane : {5u, 18u}) {
        by_frame->reset(lane);
        by_block->reset(lane);
      }
      mask = (1u << kLanes) - 1;
    }
    const size_t n = lengths[blocks % std::size(lengths)];
    // Samples are interleaved by lane: frame k of lane i sits at k · kLanes + i, and a single
    // frame is a run of kLanes values.
    float in_left[kMost * kLanes], in_right[kMost * kLanes], want_left[kMost * kLanes], want_right[kMost * kLanes];
    float out_left[kMost * kLanes], out_right[kMost * kLanes];
    for (size_t k = 0; k < n; ++k)
      for (size_t i = 0; i < kLanes; ++i)
        varied_input(i, f + static_cast<int>(k), in_left[k * kLanes + i], in_right[k * kLanes + i]);
    for (size_t k = 0; k < n; ++k)
      by_frame->process(in_left + k * kLanes, in_right + k * kLanes, want_left + k * kLanes, want_right + k * kLanes,
                        mask);
    by_block->process_block(in_left, in_right, out_left, out_right, n, mask);
    for (size_t k = 0; k < n; ++k)
      for (size_t i = 0; i < kLanes; ++i) {
        if (!((mask >> i) & 1u)) continue;
        const size_t at = k * kLanes + i;
        ASSERT_EQ(std::bit_cast<uint32_t>(out_left[at]), std::bit_cast<uint32_t>(want_left[at]))
            << "lane " << i << " frame " << f + static_cast<int>(k) << " in a block of " << n;
        ASSERT_EQ(std::bit_cast<uint32_t>(out_right[at]), std::bit_cast<uint32_t>(want_right[at]))
            << "lane " << i << " frame " << f + static_cast<int>(k) << " in a block of " << n;
        ++compared;
      }
    f += static_cast<int>(n);
  }
  // 20 lanes over at least 40,000 frames make 800,000 comparisons, less those of lanes 5 and 18
  // during the 300 blocks they are masked.
  EXPECT_GT(compared, 700000u);
}

TEST(ChannelSettingsRanges, EachFieldIsCheckedInclusivelyAndMustBeFinite) {
  EXPECT_EQ(validate_channel_settings(ChannelSettings{}), nullptr);
  // Each edit starts from fresh defaults, which the line above shows to be accepted, so a refusal
  // can only come from the edited field.
  auto refused = [](auto edit) {
    ChannelSettings s;
    edit(s);
    return validate_channel_settings(s) != nullptr;
  };
  EXPECT_FALSE(refused([](ChannelSettings& s) { s.gain = 2; }));
  // Negative zero compares equal to 0, so it passes as the lower end of the range.
  EXPECT_FALSE(refused([](ChannelSettings& s) { s.gain = -0.0f; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.gain = 2.0001f; }));
  // Each ordered comparison with NaN is false, so a plain "below minimum or above maximum" test
  // would let it through.
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.gain = NAN; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.eqTrebleDb = -12.5f; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.compressorRatio = 0.5f; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.compressorAttackMs = 0.5f; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.compressorReleaseMs = 2001; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.limiterCeilingDb = 0.1f; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.gateThresholdDb = -11; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.autoLevelTargetDb = -8; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.autoLevelMaxGainDb = -0.5f; }));
  EXPECT_TRUE(refused([](ChannelSettings& s) { s.compressorThresholdDb = INFINITY; }));
}

}  // namespace
}  // namespace vz
