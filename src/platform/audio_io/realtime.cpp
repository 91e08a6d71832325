// Real-time scheduling: the direct request, and RealtimeKit over D-Bus where the direct one is refused.
#include "platform/audio_io/realtime.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace vz::audio_io {

namespace {
// RealtimeKit serves only processes whose real-time CPU limit is at most this (its default), so that
// a runaway thread is stopped.
constexpr rlim_t kRtkitRttimeUsec = 200000;
}  // namespace

SchedulingGrant make_current_thread_realtime(int priority) {
  sched_param p{};
  p.sched_priority = priority;
  const int r = pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
  if (r == 0) return {true, "SCHED_FIFO priority " + std::to_string(priority)};
  return {false, std::string("normal priority (real-time refused: ") + std::strerror(r) + ")"};
}

SchedulingGrant make_thread_realtime_by_rtkit(pid_t tid, const SchedulingGrant& refused, int priority) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    SchedulingGrant out{false, refused.text + "; no system bus for RealtimeKit: " + error->message};
    g_error_free(error);
    return out;
  }
  // The limit is lowered only as far as RealtimeKit asks; a thread that blocks every few milliseconds
  // never comes near it.
  rlimit old{};
  if (getrlimit(RLIMIT_RTTIME, &old) == 0 && (old.rlim_max == RLIM_INFINITY || old.rlim_max > kRtkitRttimeUsec)) {
    rlimit lim{kRtkitRttimeUsec, kRtkitRttimeUsec};
    setrlimit(RLIMIT_RTTIME, &lim);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
      "MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(priority)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    SchedulingGrant out{false, refused.text + "; RealtimeKit refused: " + error->message};
    g_error_free(error);
    return out;
  }
  g_variant_unref(reply);
  return {true, "SCHED_RR priority " + std::to_string(priority) + " through RealtimeKit"};
}

}  // namespace vz::audio_io
