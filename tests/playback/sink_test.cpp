// The mixer and the player sinks: summing, pause, stop, volume, position, the queue, seeks carried out by
// the render side, and what happens when handles go away.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "platform/playback/adapters.h"
#include "platform/playback/mixer.h"
#include "pull.h"
#include "support/signal.h"

using namespace std::chrono_literals;
namespace pb = vz::playback;

namespace {

pb::SourcePtr constant(float v, size_t frames, uint32_t rate = 44100) {
  std::vector<float> x(frames * 2, v);
  return pb::from_samples(x.data(), frames, 2, rate);
}
// Stereo frames whose samples on both channels are the frame index.
pb::SourcePtr stereo_ramp(size_t frames, uint32_t rate = 44100) {
  std::vector<float> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = static_cast<float>(i);
  return pb::from_samples(v.data(), frames, 2, rate);
}

std::vector<float> render(pb::Source& out, size_t frames) {
  std::vector<float> v(frames * 2);
  EXPECT_EQ(out.read(v.data(), frames), frames);
  return v;
}

TEST(Mixer, SumsItsSourcesAndPlaysSilenceWhenNoneIsLeft) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  EXPECT_EQ(render(*out, 4), std::vector<float>(8, 0.0f));
  ASSERT_TRUE(mix->add(constant(0.25f, 3)));
  ASSERT_TRUE(mix->add(constant(0.5f, 2)));
  EXPECT_EQ(mix->active(), 2u);
  EXPECT_EQ(render(*out, 4), (std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0, 0}));
  EXPECT_EQ(mix->active(), 0u);
  EXPECT_FALSE(out->exhausted());
}

// The render side looks only as far as the highest slot ever used: a source there is still summed while
// the slots below it finish and are taken again.
TEST(Mixer, ASourceInTheHighestSlotIsHeardWhileTheLowerOnesComeAndGo) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  for (size_t i = 0; i + 1 < pb::kMixerSlots; ++i) ASSERT_TRUE(mix->add(constant(0.125f, 1)));
  ASSERT_TRUE(mix->add(constant(0.5f, 100)));  // the last slot
  EXPECT_EQ(render(*out, 2), (std::vector<float>{0.5f + 63 * 0.125f, 0.5f + 63 * 0.125f, 0.5f, 0.5f}));
  mix->reclaim();
  EXPECT_EQ(mix->active(), 1u);
  ASSERT_TRUE(mix->add(constant(0.25f, 100)));  // the first slot, free again
  EXPECT_EQ(render(*out, 2), std::vector<float>(4, 0.75f));
}

TEST(Mixer, ConvertsSourcesOfAnotherLayoutOnTheWayIn) {
  auto mix = pb::Mixer::create(2, 44100);
  auto out = pb::mixer_output(mix);
  mix->add(pb::take_duration(pb::sine(1000, 48000, 1, 0.5f), 500ms));
  std::vector<float> got(22050 * 2 + 200);
  out->read(got.data(), 22050 + 100);
  auto left = vz::test::channel(got, 2, 0, 50, 22000);
  EXPECT_NEAR(vz::test::zero_cross_frequency(left, 44100), 1000.0, 1.0);
  EXPECT_EQ(left, vz::test::channel(got, 2, 1, 50, 22000));
}

TEST(Mixer, RefusesASourceWhenEverySlotIsTaken) {
  auto mix = pb::Mixer::create();
  for (size_t i = 0; i < pb::kMixerSlots; ++i) ASSERT_TRUE(mix->add(pb::silence(2, 44100)));
  EXPECT_FALSE(mix->add(pb::silence(2, 44100)));
  EXPECT_THROW(pb::Sink::connect(mix), std::runtime_error);
}

TEST(Sink, PlaysItsQueueInOrderAndReportsEmptyAtTheEnd) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  EXPECT_TRUE(sink->empty());
  sink->append(constant(0.5f, 2));
  sink->append(constant(0.25f, 2));
  EXPECT_EQ(sink->queued(), 2u);
  EXPECT_EQ(render(*out, 3), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}));
  EXPECT_EQ(sink->queued(), 1u);
  render(*out, 3);
  EXPECT_TRUE(sink->empty());
  EXPECT_EQ(mix->active(), 1u);  // the sink itself stays connected while it is held
}

TEST(Sink, PauseHoldsPositionAndSilences) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(stereo_ramp(44100));
  render(*out, 441);
  EXPECT_EQ(sink->position(), 10ms);
  sink->pause();
  EXPECT_TRUE(sink->is_paused());
  EXPECT_EQ(render(*out, 100), std::vector<float>(200, 0.0f));
  EXPECT_EQ(sink->position(), 10ms);
  EXPECT_FALSE(sink->empty());
  sink->play();
  auto v = render(*out, 1);
  EXPECT_EQ(v[0], 441.0f);  // resumes where it stopped
}

TEST(Sink, VolumeScalesAndChangesRampWithinOneBlock) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(constant(1.0f, 1000));
  for (float v : render(*out, 10)) EXPECT_EQ(v, 1.0f);
  sink->set_volume(0.5f);
  auto ramp = render(*out, 10);
  EXPECT_NEAR(ramp[0], 0.95f, 1e-6);
  EXPECT_EQ(ramp[18], 0.5f);
  auto steady = render(*out, 10);
  for (float v : steady) EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(sink->volume(), 0.5f);
}

TEST(Sink, SoundStartsAtTheVolumeSetBeforeIt) {
  // A fade-in sets volume 0 before the first sound: no burst at the old volume may leak out.
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  render(*out, 10);
  sink->set_volume(0.0f);
  sink->append(constant(1.0f, 1000));
  EXPECT_EQ(render(*out, 10), std::vector<float>(20, 0.0f));
  sink->pause();
  render(*out, 10);
  sink->set_volume(0.25f);
  sink->play();
  for (float v : render(*out, 10)) EXPECT_EQ(v, 0.25f);
}

TEST(Sink, StopEmptiesAtOnceAndForGood) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(constant(1.0f, 1000));
  render(*out, 10);
  sink->stop();
  EXPECT_TRUE(sink->is_stopped());
  EXPECT_TRUE(sink->empty());  // before the render side has seen it
  EXPECT_EQ(render(*out, 10), std::vector<float>(20, 0.0f));
  sink->append(constant(1.0f, 10));
  EXPECT_EQ(sink->queued(), 0u);
  EXPECT_EQ(render(*out, 10), std::vector<float>(20, 0.0f));
}

TEST(Sink, PositionKeepsTheEndOfTheLastSourceAndRestartsForTheNext) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(stereo_ramp(4410));
  render(*out, 8820);
  EXPECT_TRUE(sink->empty());
  EXPECT_EQ(sink->position(), 100ms);
  sink->append(stereo_ramp(4410));
  render(*out, 441);
  EXPECT_EQ(sink->position(), 10ms);
}

TEST(Sink, DroppingTheLastHandleStopsItAndFreesItsSlot) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  {
    auto sink = pb::Sink::connect(mix);
    sink->append(constant(1.0f, 100000));
    render(*out, 10);
    EXPECT_EQ(mix->active(), 1u);
  }
  EXPECT_EQ(render(*out, 10), std::vector<float>(20, 0.0f));
  mix->reclaim();
  EXPECT_EQ(mix->active(), 0u);
}

TEST(SinkSeek, LandsWhereAskedAndPositionFollows) {
  auto mix = pb::Mixer::create();
  auto sink = pb::Sink::connect(mix);
  sink->append(stereo_ramp(441000));
  auto out = pb::mixer_output(mix);
  auto pending = std::async(std::launch::async, [&] { return sink->seek(2500ms, 120s); });
  // Pulled as the render thread until the seek is answered; the position is then the target plus at most
  // what those pulls played.
  size_t pulled = 0;
  while (pending.wait_for(1ms) != std::future_status::ready) pulled += render(*out, 64).size() / 2;
  auto res = pending.get();
  EXPECT_TRUE(res.ok()) << res.error_text();
  auto p = sink->position();
  EXPECT_GE(p, 2500ms);
  EXPECT_LE(p, 2500ms + std::chrono::nanoseconds(pulled * 1'000'000'000ull / 44100 + 1));
}

TEST(SinkSeek, ServedWhilePausedAndTheFirstFrameAfterItIsTheTarget) {
  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto sink = pb::Sink::connect(mix);
  sink->append(stereo_ramp(44100));
  sink->pause();
  auto pending = std::async(std::launch::async, [&] { return sink->seek(500ms, 2s); });
  // Pull as the render thread until the seek has been taken up.
  while (pending.wait_for(1ms) != std::future_status::ready) render(*out, 64);
  auto res = pending.get();
  EXPECT_TRUE(res.ok()) << res.error_text();
  EXPECT_EQ(sink->position(), 500ms);
  EXPECT_TRUE(sink->is_paused());
  sink->play();
  EXPECT_EQ(render(*out, 1)[0], 22050.0f);
}

TEST(SinkSeek, Outcomes) {
  // Each seek is answered at the render side's next pull: the test pulls as the render thread until the
  // answer comes, so a loaded machine changes how long that takes, not what is answered. Without pulls
  // the seek waits out its own limit.
  struct Case {
    const char* name;
    std::function<void(pb::Sink&)> fill;
    bool render;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing queued counts as done", [](pb::Sink&) {}, false, true, ""},
      {"a loop refuses", [](pb::Sink& s) { s.append(pb::loop(stereo_ramp(100), 1s)); }, true, false,
       pb::kLoopSeekRefused},
      {"a source without a timeline refuses", [](pb::Sink& s) { s.append(pb::silence(2, 44100)); }, true, false,
       pb::kSeekUnsupported},
      {"no render thread times out", [](pb::Sink& s) { s.append(stereo_ramp(100)); }, false, false, "seek timed out"},
      {"a stopped sink refuses",
       [](pb::Sink& s) {
         s.append(stereo_ramp(100));
         s.stop();
       },
       true, false, "the sink is stopped"},
  };
  constexpr auto kUnpulledLimit = 200ms;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mix = pb::Mixer::create();
    auto out = pb::mixer_output(mix);
    auto sink = pb::Sink::connect(mix);
    c.fill(*sink);
    const auto t0 = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return sink->seek(50ms, c.render ? 120s : kUnpulledLimit); });
    if (c.render) {
      while (pending.wait_for(1ms) != std::future_status::ready) render(*out, 64);
    } else {
      ASSERT_EQ(pending.wait_for(120s), std::future_status::ready) << "the seek never came back";
    }
    auto res = pending.get();
    EXPECT_EQ(res.ok(), c.ok);
    EXPECT_EQ(res.error_text(), c.error);
    // A seek that times out has waited its whole limit first.
    if (res.error_text() == "seek timed out") {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, kUnpulledLimit);
    }
  }
}

}  // namespace
