// Checks for render-thread code: linking this library replaces the global operators new and delete with
// counting ones and interposes the C library's mutex, sleep, I/O, poll and raw system-call entry points.
// They count only on a thread that has armed them (`Armed`), so a test arms the thread that makes the
// render pulls and reads what those pulls did.
#pragma once
#include <cstddef>

namespace vz::rt_check {

struct Counts {
  size_t allocations = 0;  // operator new, every form
  size_t frees = 0;        // operator delete of a pointer, every form
  size_t locks = 0;        // pthread_mutex_lock, pthread_mutex_trylock
  size_t calls = 0;        // sleeps, sched_yield, read, write, poll, syscall
};

// What armed threads have done since the last reset.
Counts counts();
void reset();

// Arms or disarms the calling thread.
void set_armed(bool armed);

// Arms the calling thread while it lives.
class Armed {
 public:
  Armed();
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace vz::rt_check
