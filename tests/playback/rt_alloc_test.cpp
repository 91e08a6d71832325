// The render path allocates nothing, takes no lock and makes no blocking or I/O call: the counting
// allocator and the interposed mutex, sleep, I/O and raw system-call entry points of tests/rt_support
// count only on a thread that has armed them, and the render pulls are made on such a thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"
#include "rt_support/rt_interposer.h"
#include "support/process.h"
#include "support/wav.h"

namespace {
size_t rt_allocations() { return vz::rt_check::counts().allocations; }
size_t rt_frees() { return vz::rt_check::counts().frees; }
// Locks, sleeps, I/O and raw system calls on an armed thread.
size_t rt_calls() {
  const auto c = vz::rt_check::counts();
  return c.locks + c.calls;
}
}  // namespace

using namespace std::chrono_literals;
namespace pb = vz::playback;

namespace {

using Armed = vz::rt_check::Armed;

TEST(RenderAllocation, CountersSeeWhatAnArmedThreadDoes) {
  vz::rt_check::reset();
  std::mutex m;
  {
    Armed a;
    int* volatile p = new int(3);  // kept: the pair may not be folded away
    delete p;
    std::lock_guard g(m);
    std::this_thread::sleep_for(1us);
  }
  EXPECT_EQ(rt_allocations(), 1u);
  EXPECT_GE(rt_calls(), 2u);
  vz::rt_check::reset();
  {
    std::lock_guard g(m);  // not armed: not counted
  }
  EXPECT_EQ(rt_calls(), 0u);
}

TEST(RenderAllocation, MixerSinksAdaptersAndDecodingSourceRenderWithoutAllocatingLockingOrBlocking) {
  auto dir = vz::test::make_temp_dir("vz-rtalloc");
  vz::test::write_wav(dir + "/a.wav", vz::test::tone(440, 3.0, 48000, 1, 0.4f), 1, 48000);
  vz::test::transcode(dir + "/a.wav", dir + "/a.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});

  auto mix = pb::Mixer::create();
  auto out = pb::mixer_output(mix);
  auto gain = std::make_shared<pb::GainCell>(1.0f);

  // A player as the engine builds one: decoded file × gain, skipped, cut, under a sink.
  auto player = pb::Sink::connect(mix);
  player->append(pb::take_duration(
      pb::skip_duration(pb::amplify(pb::decoding_source(pb::Decoder::open(dir + "/a.mp3")), gain), 200ms), 2s));
  // A looped bed, a limited and delayed tone needing rate conversion, a test tone added directly.
  auto bed = pb::Sink::connect(mix);
  bed->append(pb::loop(pb::take_duration(pb::decoding_source(pb::Decoder::open(dir + "/a.wav")), 300ms), 300ms));
  mix->add(pb::limit(pb::delay(pb::convert(pb::take_duration(pb::sine(1000, 48000, 1, 1.5f), 1s), 2, 44100), 50ms)));
  mix->add(pb::silence(2, 44100));

  std::vector<float> block(512 * 2);
  // Let the decoder threads fill their rings before measuring.
  std::this_thread::sleep_for(100ms);
  vz::rt_check::reset();
  size_t rendered = 0;
  for (int i = 0; i < 400; ++i) {  // ~4.6 s of audio: the player ends, the loop wraps many times
    {
      Armed a;
      out->read(block.data(), 512);
      rendered += 512;
      if (i % 50 == 0) {  // control changes between pulls, seen by the render side
        gain->store(i % 100 == 0 ? 0.5f : 1.0f);
        player->set_volume(i % 100 == 0 ? 0.8f : 1.0f);
      }
    }
    if (i == 100) player->pause();
    if (i == 120) player->play();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  EXPECT_EQ(rt_allocations(), 0u);
  EXPECT_EQ(rt_frees(), 0u);
  EXPECT_EQ(rt_calls(), 0u);
  EXPECT_TRUE(player->empty());
  EXPECT_FALSE(bed->empty());

  // A seek served on the render side allocates nothing either.
  auto seeker = pb::Sink::connect(mix);
  seeker->append(pb::decoding_source(pb::Decoder::open(dir + "/a.mp3")));
  std::this_thread::sleep_for(50ms);
  std::atomic<bool> done{false};
  vz::rt_check::reset();
  std::thread control([&] {
    auto r = seeker->seek(1500ms, 2s);
    EXPECT_TRUE(r.ok()) << r.error_text();
    done = true;
  });
  vz::rt_check::reset();
  while (!done) {
    {
      Armed a;
      out->read(block.data(), 512);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  control.join();
  {
    Armed a;
    out->read(block.data(), 512);
  }
  EXPECT_EQ(rt_allocations(), 0u);
  EXPECT_EQ(rt_calls(), 0u);
  EXPECT_GE(seeker->position(), 1500ms);
  vz::test::remove_tree(dir);
}

}  // namespace
