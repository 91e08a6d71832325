// The render path allocates nothing, takes no lock and makes no blocking or I/O call: global operator
// new/delete are replaced by counting versions, and the C library's mutex, sleep, I/O and raw system
// call entry points are interposed; all of them count only on a thread that has armed them, and the
// render pulls are made on such a thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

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

namespace {
std::atomic<size_t> g_calls{0};  // locks, sleeps, I/O and raw system calls on an armed thread
template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  return real(m);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  return real(a, b);
}
int clock_nanosleep(clockid_t c, int f, const struct timespec* a, struct timespec* b) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
  return real(c, f, a, b);
}
int sched_yield() {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<int (*)()>("sched_yield");
  return real();
}
ssize_t read(int fd, void* b, size_t n) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, b, n);
}
ssize_t write(int fd, const void* b, size_t n) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, b, n);
}
int poll(struct pollfd* f, nfds_t n, int t) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return real(f, n, t);
}
long syscall(long number, ...) {
  if (t_armed) g_calls.fetch_add(1, std::memory_order_relaxed);
  static auto real = next<long (*)(long, long, long, long, long, long, long)>("syscall");
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}

using namespace std::chrono_literals;
namespace pb = vz::playback;

namespace {

struct Armed {
  Armed() { t_armed = true; }
  ~Armed() { t_armed = false; }
};

TEST(RenderAllocation, CountersSeeWhatAnArmedThreadDoes) {
  g_allocations = 0;
  g_calls = 0;
  std::mutex m;
  {
    Armed a;
    auto* p = new int(3);
    delete p;
    std::lock_guard g(m);
    std::this_thread::sleep_for(1us);
  }
  EXPECT_EQ(g_allocations, 1u);
  EXPECT_GE(g_calls, 2u);
  g_calls = 0;
  {
    std::lock_guard g(m);  // not armed: not counted
  }
  EXPECT_EQ(g_calls, 0u);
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
  g_allocations = 0;
  g_frees = 0;
  g_calls = 0;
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
  EXPECT_EQ(g_calls, 0u);
  EXPECT_TRUE(player->empty());
  EXPECT_FALSE(bed->empty());

  // A seek served on the render side allocates nothing either.
  auto seeker = pb::Sink::connect(mix);
  seeker->append(pb::decoding_source(pb::Decoder::open(dir + "/a.mp3")));
  std::this_thread::sleep_for(50ms);
  std::atomic<bool> done{false};
  g_calls = 0;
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
  EXPECT_EQ(g_calls, 0u);
  EXPECT_GE(seeker->position(), 1500ms);
  vz::test::remove_tree(dir);
}

}  // namespace
