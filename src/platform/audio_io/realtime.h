// Real-time scheduling of the threads that fill output devices. A render thread that waits behind
// ordinary work on a busy machine hands the device its buffer late, and the speakers stutter while the
// programme stays whole; where the system grants it, such a thread runs under a real-time policy above
// every ordinary thread (but below the sound server's own, which asks for priority 5).
#pragma once
#include <string>
#include <sys/types.h>

namespace vz::audio_io {

inline constexpr int kRenderPriority = 4;

// What a thread got: granted, and a text for the logs ("SCHED_FIFO priority 4", "normal priority (…)").
struct SchedulingGrant {
  bool realtime = false;
  std::string text = "normal priority";
};

// Asks real-time scheduling for the calling thread directly (SCHED_FIFO, reset on fork). Makes only
// the one system call; the answer's text says why it was refused. Call it on the thread itself.
SchedulingGrant make_current_thread_realtime(int priority = kRenderPriority);

// Asks RealtimeKit over the system bus for thread `tid` of this process (a bounded D-Bus call, for a
// control thread). `refused` is the direct attempt's answer, kept in the text when this fails too.
SchedulingGrant make_thread_realtime_by_rtkit(pid_t tid, const SchedulingGrant& refused,
                                              int priority = kRenderPriority);

}  // namespace vz::audio_io
