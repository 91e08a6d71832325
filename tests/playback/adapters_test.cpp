// Adapters and generators: lengths in frames, gains, delays, loops, channel and rate conversion, the
// limiter's ceiling, and how seeks pass through them.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/playback/adapters.h"
#include "pull.h"
#include "support/signal.h"

using namespace std::chrono_literals;
namespace pb = vz::playback;
using vz::test::pull;

namespace {

// Interleaved stereo frames whose left sample is the frame index and right sample its negative.
pb::SourcePtr counter(size_t frames, uint32_t rate = 1000) {
  // At the default rate of 1000 Hz one frame lasts one millisecond, so durations in the tests read
  // directly as frame numbers, and a sample's value tells which source frame it came from.
  std::vector<float> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<float>(i);
    v[2 * i + 1] = -static_cast<float>(i);
  }
  return pb::from_samples(v.data(), frames, 2, rate);
}

TEST(Adapters, LengthsInFrames) {
  // The first left sample shows where the output starts in the source: 300 after a 300 ms skip, 0
  // where playback begins at frame 0 or with the silence of a delay.
  struct Case {
    const char* name;
    std::function<pb::SourcePtr()> make;
    size_t frames;
    float first_left;
  };
  // Durations become whole frames by rounding: 2600 us at 1000 Hz is 2.6 frames and yields 3. A
  // take longer than its source ends with the source, and a skip past the end leaves nothing.
  const std::vector<Case> cases = {
      {"plain", [] { return counter(1000); }, 1000, 0},
      {"take 250 ms", [] { return pb::take_duration(counter(1000), 250ms); }, 250, 0},
      {"take rounds to the nearest frame", [] { return pb::take_duration(counter(1000), 2600us); }, 3, 0},
      {"take longer than the source", [] { return pb::take_duration(counter(100), 5s); }, 100, 0},
      {"take nothing", [] { return pb::take_duration(counter(100), 0ms); }, 0, 0},
      {"skip 300 ms", [] { return pb::skip_duration(counter(1000), 300ms); }, 700, 300},
      {"skip past the end", [] { return pb::skip_duration(counter(100), 1s); }, 0, 0},
      {"skip then take", [] { return pb::take_duration(pb::skip_duration(counter(1000), 100ms), 200ms); }, 200, 100},
      {"delay 50 ms", [] { return pb::delay(counter(100), 50ms); }, 150, 0},
      {"endless sine taken", [] { return pb::take_duration(pb::sine(10, 1000, 2), 1s); }, 1000, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.make();
    // The frame limit is far above every expected length, so a source that failed to end would
    // show up as a wrong count instead of a test that never finishes.
    auto got = pull(*s, 1u << 20, 64);
    EXPECT_EQ(got.size() / 2, c.frames);
    EXPECT_TRUE(s->exhausted());
    if (!got.empty()) {
      EXPECT_EQ(got[0], c.first_left);
    }
  }
}

// At 1000 Hz, 5 ms is 5 silent frames, or 10 interleaved samples. With the 10 source frames that
// makes 15 frames, 30 samples, and the reported duration includes the delay.
TEST(Adapters, DelayIsSilenceThenTheSource) {
  auto s = pb::delay(counter(10), 5ms);
  auto got = pull(*s, 100, 3);
  ASSERT_EQ(got.size(), 30u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], 0.0f);
  EXPECT_EQ(got[10], 0.0f);  // frame 0 of the source
  // Frame 0 of the counter is itself silent, so frame 1 is the first that proves the source begins
  // right after the delay.
  EXPECT_EQ(got[12], 1.0f);
  EXPECT_EQ(got[13], -1.0f);
  EXPECT_EQ(s->total_duration(), 15ms);
}

TEST(Adapters, AmplifyByConstantAndBySharedCell) {
  auto k = pb::amplify(counter(4), 0.5f);
  // Negative zero compares equal to zero, so the sign of the first right sample does not matter
  // here.
  EXPECT_EQ(pull(*k), (std::vector<float>{0, -0, 0.5f, -0.5f, 1, -1, 1.5f, -1.5f}));

  auto cell = std::make_shared<pb::GainCell>(2.0f);
  auto a = pb::amplify(pb::from_samples(std::vector<float>(200, 1.0f).data(), 100, 2, 1000), cell);
  std::vector<float> buf(20);
  ASSERT_EQ(a->read(buf.data(), 10), 10u);
  // The first block is at the cell's value from its first frame: there is no ramp up from unity
  // gain.
  for (float v : buf) EXPECT_EQ(v, 2.0f);
  // A change is ramped across the next block, reaching the new value at its last frame.
  cell->store(0.0f);
  ASSERT_EQ(a->read(buf.data(), 10), 10u);
  // The ramp from 2 to 0 over 10 frames moves 0.2 a frame and its first step falls on the first
  // frame, giving 1.8. Index 18 is the left sample of the tenth and last frame.
  EXPECT_NEAR(buf[0], 1.8f, 1e-6);
  EXPECT_EQ(buf[18], 0.0f);
  EXPECT_GT(buf[0], buf[10]);
  ASSERT_EQ(a->read(buf.data(), 10), 10u);
  for (float v : buf) EXPECT_EQ(v, 0.0f);
}

TEST(Adapters, LoopRepeatsTheFirstPassForever) {
  // The capacity of 1 s is 1000 frames here, so all 5 frames are kept and 12 frames make two full
  // passes plus two.
  auto s = pb::loop(counter(5), 1s);
  auto got = pull(*s, 12, 4);
  std::vector<float> left = vz::test::channel(got, 2, 0);
  EXPECT_EQ(left, (std::vector<float>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}));
  EXPECT_FALSE(s->exhausted());
  auto st = s->seek(0ms);
  EXPECT_EQ(st.kind, pb::SeekStatus::Failed);
  EXPECT_STREQ(st.reason, pb::kLoopSeekRefused);
}

TEST(Adapters, LoopOfNothingEnds) {
  // An empty first pass leaves nothing to repeat, so the loop must report its end, or a caller
  // pulling until exhaustion would never stop.
  auto s = pb::loop(pb::take_duration(counter(5), 0ms), 1s);
  EXPECT_TRUE(pull(*s, 100).empty());
  EXPECT_TRUE(s->exhausted());
}

TEST(Adapters, LoopKeepsOnlyItsCapacity) {
  auto s = pb::loop(counter(8), 5ms);  // 5 frames at 1 kHz
  // The first pass plays all 8 frames although only 5 fit the capacity. The repeat then has just
  // those first 5, so 13 frames are 0 to 7 followed by 0 to 4.
  auto left = vz::test::channel(pull(*s, 13, 3), 2, 0);
  EXPECT_EQ(left, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4}));
}

TEST(Adapters, ChannelConversionRules) {
  struct Case {
    const char* name;
    std::vector<float> in;
    uint16_t from, to;
    std::vector<float> out;
  };
  const std::vector<Case> cases = {
      {"mono to stereo", {0.25f, -0.5f}, 1, 2, {0.25f, 0.25f, -0.5f, -0.5f}},
      {"stereo to mono averages", {1.0f, 0.0f, 0.5f, 0.5f}, 2, 1, {0.5f, 0.5f}},
      {"stereo to four keeps order, rest silent", {1.0f, 2.0f}, 2, 4, {1.0f, 2.0f, 0.0f, 0.0f}},
      {"six to stereo takes the first two", {1, 2, 3, 4, 5, 6}, 6, 2, {1, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rate stays at 44100 so that only the channel rule acts and the output can be compared
    // exactly. Dividing by the input channel count turns samples into frames.
    auto s = pb::convert(pb::from_samples(c.in.data(), c.in.size() / c.from, c.from, 44100), c.to, 44100);
    EXPECT_EQ(s->channels(), c.to);
    EXPECT_EQ(pull(*s), c.out);
  }
}

TEST(Adapters, RateConversionKeepsPitchAndLength) {
  struct Case {
    uint32_t from, to;
    uint16_t ch_from;
  };
  for (auto c : {Case{48000, 44100, 1}, Case{44100, 48000, 2}, Case{22050, 44100, 2}, Case{96000, 44100, 2}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    auto s = pb::convert(pb::take_duration(pb::sine(1000, c.from, c.ch_from, 0.5f), 1s), 2, c.to);
    EXPECT_EQ(s->sample_rate(), c.to);
    auto got = pull(*s, 1u << 20, 333);
    // One second of input should give about as many frames as the output rate, with 3 frames
    // allowed for the converter's ends.
    EXPECT_NEAR(static_cast<double>(got.size() / 2), c.to, 3.0);
    // The frequency and level are measured away from both ends, where the converter has no full
    // set of neighbouring samples.
    auto left = vz::test::channel(got, 2, 0, 100, c.to - 200);
    auto right = vz::test::channel(got, 2, 1, 100, c.to - 200);
    EXPECT_NEAR(vz::test::zero_cross_frequency(left, c.to), 1000.0, 1.0);
    EXPECT_NEAR(vz::test::rms(left), 0.5 / std::sqrt(2.0), 0.01);
    // Both channels carry the same tone, either from the generator or copied from mono, so they
    // must match exactly after conversion.
    EXPECT_EQ(left, right);
    EXPECT_TRUE(s->exhausted());
  }
}

TEST(Adapters, ConversionIsSkippedWhenTheLayoutAlreadyMatches) {
  auto inner = counter(3, 44100);
  // The address is taken before ownership moves into convert. It is only compared, to show that
  // the very same object comes back with no wrapper around it.
  pb::Source* raw = inner.get();
  auto s = pb::convert(std::move(inner), 2, 44100);
  EXPECT_EQ(s.get(), raw);
}

TEST(Adapters, LimiterHoldsLoudPeaksNearTheThresholdAndLeavesQuietAudioAlone) {
  const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
  auto loud = pb::limit(pb::take_duration(pb::sine(200, 44100, 2, 2.0f), 1s));
  auto got = pull(*loud);
  // After the attack has settled (first 100 ms left out) peaks sit near −1 dBFS, far below the input's 2.0.
  auto settled = vz::test::channel(got, 2, 0, 4410, 44100 - 4410);
  // The threshold of -1 dBFS is about 0.891, so the accepted peak lies between about 0.713 and
  // 0.998: under full scale, but not squashed far below the threshold.
  EXPECT_LT(vz::test::peak(settled), ceiling * 1.12f);
  EXPECT_GT(vz::test::peak(settled), ceiling * 0.8f);
  // Linked channels: both get (nearly) the same gain.
  auto lch = vz::test::channel(got, 2, 0), rch = vz::test::channel(got, 2, 1);
  for (size_t i = 0; i < lch.size(); i += 97) ASSERT_NEAR(lch[i], rch[i], 0.02) << i;

  auto quiet = pb::limit(pb::take_duration(pb::sine(200, 44100, 2, 0.25f), 200ms));
  auto q = pull(*quiet);
  // The same quiet tone without the limiter is the reference. A sample-by-sample comparison also
  // catches added delay, which a check of peak levels would miss.
  auto ref = pb::take_duration(pb::sine(200, 44100, 2, 0.25f), 200ms);
  auto r = pull(*ref);
  ASSERT_EQ(q.size(), r.size());
  double worst = 0;
  for (size_t i = 0; i < q.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(q[i] - r[i])));
  EXPECT_LT(worst, 1e-3);
}

// A seek target is a time in the underlying source, so 40 ms means frame 40 whether 10 ms were
// skipped (not 50) or delayed (not 30). Amplify still applies its gain, hence 80.
TEST(Adapters, SeeksPassThroughAndSkipOrDelayNoLongerApply) {
  struct Case {
    const char* name;
    std::function<pb::SourcePtr()> make;
    float left_after_seek_to_40ms;
  };
  const std::vector<Case> cases = {
      {"plain", [] { return counter(100); }, 40},
      {"skip", [] { return pb::skip_duration(counter(100), 10ms); }, 40},
      {"delay", [] { return pb::delay(counter(100), 10ms); }, 40},
      {"amplify", [] { return pb::amplify(counter(100), 2.0f); }, 80},
      {"take", [] { return pb::take_duration(counter(100), 50ms); }, 40},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.make();
    std::vector<float> buf(2 * 5);
    // Reading 5 frames first leaves the delay halfway through its 10 silent frames, so the seek
    // has to drop the remaining silence too.
    s->read(buf.data(), 5);
    EXPECT_EQ(s->seek(40ms).kind, pb::SeekStatus::Done);
    ASSERT_EQ(s->read(buf.data(), 1), 1u);
    EXPECT_EQ(buf[0], c.left_after_seek_to_40ms);
  }
  // take keeps counting played time across a seek: 5 frames played, 45 left of 50.
  auto t = pb::take_duration(counter(100), 50ms);
  std::vector<float> buf(2 * 100);
  t->read(buf.data(), 5);
  // Going back to frame 0 makes all 100 source frames available again, so only the take's own
  // count can end playback at 45.
  t->seek(0ms);
  EXPECT_EQ(pull(*t).size() / 2, 45u);
  // Generated sources without a timeline refuse.
  EXPECT_EQ(pb::silence(2, 44100)->seek(1s).kind, pb::SeekStatus::Failed);
}

}  // namespace
