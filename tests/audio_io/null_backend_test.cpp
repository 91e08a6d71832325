// The null backend: devices listed by name with their default, streams rendered on demand or by a
// clock, removal reported, input blocks delivered in the stream's format.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio_io/audio_io.h"
#include "platform/audio_io/null_backend.h"
#include "platform/playback/adapters.h"
#include "platform/playback/mixer.h"
#include "platform/playback/output.h"

using namespace std::chrono_literals;
namespace aio = vz::audio_io;
namespace pb = vz::playback;

namespace {

// Selects the null backend for each test and undoes it afterwards. Registered devices outlive the
// test body unless cleared, so without TearDown they would show up in the next test's device
// lists.
class NullBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { aio::use_null_backend(true); }
  void TearDown() override {
    aio::clear_null_devices();
    aio::use_null_backend(false);
  }
};

TEST_F(NullBackendTest, ListsRegisteredDevicesPerDirectionWithTheirDefault) {
  auto a = aio::NullOutputDevice::add("Speakers", {48000, 2, aio::SampleFormat::I16}, true);
  auto b = aio::NullOutputDevice::add("Phones");
  auto mic = aio::NullInputDevice::add("Mic", {16000, 1, aio::SampleFormat::I16}, true);
  auto outs = aio::list_devices(aio::Direction::Output);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].name, "Speakers");
  EXPECT_TRUE(outs[0].is_default);
  EXPECT_EQ(outs[0].default_config, (aio::StreamConfig{48000, 2, aio::SampleFormat::I16}));
  EXPECT_FALSE(outs[1].is_default);
  auto ins = aio::list_devices(aio::Direction::Input);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0].name, "Mic");
  EXPECT_EQ(aio::default_device(aio::Direction::Output)->name, "Speakers");

  b->remove();
  EXPECT_EQ(aio::list_devices(aio::Direction::Output).size(), 1u);
  a->remove();
  // The only other device was removed first, so nothing is left that could take over as default.
  EXPECT_FALSE(aio::default_device(aio::Direction::Output));
  // With no name given the default device is wanted; when there is none, opening throws and does
  // not return an empty stream.
  EXPECT_THROW(aio::OutputStream::open(std::nullopt, std::nullopt, [](float*, size_t) {}), aio::DeviceError);
}

TEST_F(NullBackendTest, RenderRunsTheStreamCallbackForExactlyTheFramesAsked) {
  auto dev = aio::NullOutputDevice::add("Out", {44100, 2, aio::SampleFormat::F32}, true);
  // Without a stream the result is empty, not a block of silence, so a test can tell the two
  // apart.
  EXPECT_TRUE(dev->render(100).empty());  // no stream yet
  auto out = pb::PlaybackOutput::open(std::nullopt);
  EXPECT_EQ(out->device_name(), "Out");
  EXPECT_TRUE(dev->has_stream());
  std::vector<float> ramp(300 * 2);
  // Each sample holds its own index, so a lost, repeated or swapped sample changes the values
  // checked below.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  out->mixer()->add(pb::from_samples(ramp.data(), 300, 2, 44100));
  auto a = dev->render(200, 64);
  auto b = dev->render(200, 64);
  ASSERT_EQ(a.size(), 400u);
  ASSERT_EQ(b.size(), 400u);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[399], 399.0f);
  // The first call consumed samples 0 to 399, so this block starts at 400 and the source's last
  // sample, 599, sits at index 199.
  EXPECT_EQ(b[199], 599.0f);
  EXPECT_EQ(b[200], 0.0f);  // the source ended after 300 frames: silence follows
  // Counts frames, not samples, and leaves out the 100 frames asked for before a stream existed.
  EXPECT_EQ(dev->frames_rendered(), 400u);
  out.reset();
  EXPECT_FALSE(dev->has_stream());
}

TEST_F(NullBackendTest, SecondStreamOnABusyDeviceIsRefused) {
  auto dev = aio::NullOutputDevice::add("Out", {}, true);
  // The stream has to stay held in a variable: a temporary would be closed at once and leave the
  // device free for the second open.
  auto first = aio::OutputStream::open(std::string("Out"), std::nullopt, [](float*, size_t) {});
  EXPECT_THROW(aio::OutputStream::open(std::string("Out"), std::nullopt, [](float*, size_t) {}), aio::DeviceError);
}

TEST_F(NullBackendTest, ClockRendersFasterThanRealTime) {
  auto dev = aio::NullOutputDevice::add("Out", {44100, 2, aio::SampleFormat::F32}, true);
  auto out = pb::PlaybackOutput::open(std::string("Out"));
  auto sink = pb::Sink::connect(out->mixer());
  sink->append(pb::take_duration(pb::sine(440, 44100, 2, 0.5f), 2s));
  dev->run_clock(1e6, true);
  // Bounds the wait, so a clock that stalls fails the check on the sink instead of hanging the
  // test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!sink->empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The clock is stopped before the counters are read; otherwise more frames could be rendered
  // between two reads and the sizes would disagree.
  dev->run_clock(0);
  EXPECT_TRUE(sink->empty());
  // Two seconds are 2 * 44100 = 88200 frames. The count may be higher because the clock can go on
  // rendering silence until it is stopped.
  EXPECT_GE(dev->frames_rendered(), 88200u);
  auto kept = dev->take_rendered();
  EXPECT_EQ(kept.size(), dev->frames_rendered() * 2);
  // The position covers only the appended audio, so it is exactly two seconds however much silence
  // followed.
  EXPECT_EQ(sink->position(), 2s);
}

TEST_F(NullBackendTest, RemovingTheDeviceReportsItToTheOpenStreamOnce) {
  auto dev = aio::NullOutputDevice::add("USB", {}, true);
  std::atomic<int> calls{0};
  std::string why;
  auto out = pb::PlaybackOutput::open(std::string("USB"), std::nullopt, [&](const std::string& r) {
    why = r;
    ++calls;
  });
  dev->remove();
  // Nothing waits here, so the callback must have run by the time remove() returns.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(why, "device removed");
  EXPECT_TRUE(out->failed());
  // The output object is still alive, but its device no longer renders anything for it.
  EXPECT_TRUE(dev->render(64).empty());
  dev->remove();
  EXPECT_EQ(calls, 1);
}

TEST_F(NullBackendTest, InputBlocksArriveInTheStreamFormat) {
  auto mic = aio::NullInputDevice::add("Mic", {48000, 2, aio::SampleFormat::I16}, true);
  std::vector<int16_t> seen;
  // Starts zeroed, so the comparison below fails if the callback is never called.
  aio::StreamConfig cfg{};
  auto in = aio::InputStream::open(std::nullopt, std::nullopt, [&](const aio::InputBlock& b) {
    cfg = {b.rate, b.channels, b.format};
    auto s = b.as<int16_t>();
    // The samples are copied out inside the callback, so the checks do not depend on how long the
    // block's memory stays valid.
    seen.assign(s.begin(), s.end());
  });
  const int16_t block[] = {1, -1, 300, -300};
  // The 4 counts samples, which is two stereo frames. The checks follow without a wait, so push()
  // has to deliver the block before it returns.
  EXPECT_TRUE(mic->push(block, 4));
  EXPECT_EQ(cfg, (aio::StreamConfig{48000, 2, aio::SampleFormat::I16}));
  EXPECT_EQ(seen, (std::vector<int16_t>{1, -1, 300, -300}));
  in.reset();
  // Once the stream is closed there is no receiver, and push() reports that by returning false.
  EXPECT_FALSE(mic->push(block, 4));
}

}  // namespace
