// The render path allocates nothing: global operator new/delete are replaced by counting versions that
// count only on a thread that has armed them, and the render pulls are made on such a thread.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"
#include "support/process.h"
#include "support/wav.h"

namespace {
thread_local bool t_armed = false;
std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_frees{0};
}  // namespace

void* operator new(std::size_t n) {
    if (t_armed) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (t_armed) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
    if (p && t_armed) g_frees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

using namespace std::chrono_literals;
namespace pb = vz::playback;

namespace {

struct Armed {
    Armed() { t_armed = true; }
    ~Armed() { t_armed = false; }
};

TEST(RenderAllocation, CounterSeesAllocationsOnAnArmedThread) {
    g_allocations = 0;
    {
        Armed a;
        auto* p = new int(3);
        delete p;
    }
    EXPECT_EQ(g_allocations, 1u);
}

TEST(RenderAllocation, MixerSinksAdaptersAndDecodingSourceRenderWithoutAllocating) {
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
    g_allocations = 0;
    g_frees = 0;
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
    EXPECT_EQ(g_allocations, 0u);
    EXPECT_EQ(g_frees, 0u);
    EXPECT_TRUE(player->empty());
    EXPECT_FALSE(bed->empty());

    // A seek served on the render side allocates nothing either.
    auto seeker = pb::Sink::connect(mix);
    seeker->append(pb::decoding_source(pb::Decoder::open(dir + "/a.mp3")));
    std::this_thread::sleep_for(50ms);
    std::atomic<bool> done{false};
    std::thread control([&] {
        auto r = seeker->seek(1500ms, 2s);
        EXPECT_TRUE(r.ok) << r.error;
        done = true;
    });
    g_allocations = 0;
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
    EXPECT_EQ(g_allocations, 0u);
    EXPECT_GE(seeker->position(), 1500ms);
    vz::test::remove_tree(dir);
}

}  // namespace
