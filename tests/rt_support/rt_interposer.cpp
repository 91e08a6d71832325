// The counting allocator and the interposed C library entry points of rt_interposer.h. They are
// defined in the test program itself, so they take the place of the library's own; each forwards to
// the next definition (dlsym RTLD_NEXT) or to malloc/free.
// The replaced global operators pair malloc-family calls with new/delete on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "rt_support/rt_interposer.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <new>

namespace {
// Each thread has its own flag and is the only one to touch it, so it needs no atomic. It is
// constant-initialised and can therefore be read from inside operator new at any time.
thread_local bool t_armed = false;
// Shared by all armed threads. Constant initialisation makes the counters usable by allocations
// that run before main.
std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_frees{0};
std::atomic<size_t> g_locks{0};
std::atomic<size_t> g_calls{0};

// Relaxed order is enough because the counters order no other data; each addition still counts
// exactly once.
void count(std::atomic<size_t>& counter) {
  if (t_armed) counter.fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT searches the objects after this one. A plain call by name would find the wrapper again
// and recurse without end.
template <class F>
F next_symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Rounds the size up to a multiple of the alignment, as aligned_alloc wants it. For 100 bytes at
// 64: (100 + 63) & ~63 = 128; 0 bytes count as 1 and give 64. The mask works only because
// alignments are powers of two.
size_t aligned_size(size_t n, std::align_val_t a) {
  const auto align = static_cast<size_t>(a);
  return ((n ? n : 1) + align - 1) & ~(align - 1);
}
}  // namespace

namespace vz::rt_check {

// Four separate loads, not one joint snapshot: call it once the armed work is over.
Counts counts() { return Counts{g_allocations.load(), g_frees.load(), g_locks.load(), g_calls.load()}; }

// Clears the counts of every thread, not just the caller's.
void reset() {
  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;
  g_calls = 0;
}

void set_armed(bool armed) { t_armed = armed; }

Armed::Armed() { t_armed = true; }
// Disarms whatever the state was before, so the end of an inner Armed also ends the counting of an
// outer one.
Armed::~Armed() { t_armed = false; }

}  // namespace vz::rt_check

void* operator new(size_t n) {
  count(g_allocations);
  // malloc(0) may return null, which would be taken for lack of memory, so at least one byte is
  // asked for.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards without counting, so an array allocation is counted once, in the form it calls.
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  count(g_allocations);
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
  count(g_allocations);
  if (void* p = std::aligned_alloc(static_cast<size_t>(a), aligned_size(n, a))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
// The end point of every delete form. Memory from aligned_alloc is also released with free, so the
// aligned forms can come here too.
void operator delete(void* p) noexcept {
  if (p) count(g_frees);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  count(g_locks);
  // The real function is looked up on the first call and kept; the wrappers below work the same
  // way.
  static auto real = next_symbol<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  count(g_locks);
  static auto real = next_symbol<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  return real(m);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
  count(g_calls);
  static auto real = next_symbol<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  return real(a, b);
}
int clock_nanosleep(clockid_t c, int f, const struct timespec* a, struct timespec* b) {
  count(g_calls);
  static auto real = next_symbol<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
  return real(c, f, a, b);
}
int sched_yield() {
  count(g_calls);
  static auto real = next_symbol<int (*)()>("sched_yield");
  return real();
}
ssize_t read(int fd, void* b, size_t n) {
  count(g_calls);
  static auto real = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, b, n);
}
ssize_t write(int fd, const void* b, size_t n) {
  count(g_calls);
  static auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, b, n);
}
int poll(struct pollfd* f, nfds_t n, int t) {
  count(g_calls);
  static auto real = next_symbol<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return real(f, n, t);
}
long syscall(long number, ...) {
  count(g_calls);
  static auto real = next_symbol<long (*)(long, long, long, long, long, long, long)>("syscall");
  va_list ap;
  va_start(ap, number);
  long a[6];
  // How many arguments the caller passed is not known here, so six, the most a Linux system call
  // takes, are forwarded.
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}
