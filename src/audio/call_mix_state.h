// The call mixer's state: the command side's CallMixerState (16 caller controls and the action table,
// reached only under the audio engine's lock) and CallMixShared, the block the render thread of the
// master output reads (16 caller slots, bus settings, actions and meters). CaptureControl is how a capture
// worker reports its progress to the commands.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture_ring_rt.h"
#include "audio/channel_dsp_rt.h"
#include "platform/core/result.h"
#include "records/mixer_records.h"

namespace vz {

namespace playback {
class PlaybackOutput;
}

inline constexpr size_t kCallerCount = 16;
inline constexpr size_t kMixerChannelCount = 19;  // 0 music, 1 host, 2 master, 3 + n caller n
inline constexpr size_t kActionTokens = 32;
inline constexpr size_t kMaxCaptureWorkers = 16;

// The peak meter rule: max(peak × 0.9998, min(|x|, 2)).
inline float decayed_peak(float peak, float x) { return std::max(peak * 0.9998f, std::min(std::fabs(x), 2.0f)); }

// A meter value written by the render thread and read (or zeroed) by the commands.
class MeterCell {
 public:
  float load() const { return v_.load(std::memory_order_relaxed); }
  void store(float v) { v_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<float> v_{0.0f};
};

struct CallerSlot {
  SlotRing capture;
  SlotRing ret;
  ChannelAction action;
  std::atomic<uint64_t> mixed_frames{0};
  ChannelParams params;
  MeterCell peak_left, peak_right;
  std::atomic<bool> on_air{false};
  std::atomic<bool> local_monitor{false};
};

struct CallMixShared {
  CallMixShared() {
    for (CallerSlot& s : slots) {
      s.capture.set_change_counter(&ring_changes);
      s.ret.set_change_counter(&ring_changes);
    }
  }
  CallMixShared(const CallMixShared&) = delete;
  CallMixShared& operator=(const CallMixShared&) = delete;
  // A channel's action and settings by its number: 0 music, 1 host, 2 master, 3 + n caller n.
  ChannelAction& action(size_t channel) {
    if (channel == 0) return music_action;
    if (channel == 1) return host_action;
    if (channel == 2) return master_action;
    return slots[channel - 3].action;
  }
  ChannelParams& params(size_t channel) {
    if (channel == 0) return music;
    if (channel == 1) return host;
    if (channel == 2) return master;
    return slots[channel - 3].params;
  }
  std::array<CallerSlot, kCallerCount> slots;
  std::atomic<uint32_t> ring_changes{0};
  ChannelAction music_action, host_action, master_action;
  MeterCell music_peak_left, music_peak_right, host_peak_left, host_peak_right, master_peak_left, master_peak_right;
  ChannelParams music, host, master;
};

// A capture worker's progress and the commands' stop request.
class CaptureControl {
 public:
  CaptureState state() const;
  bool stop_requested() const { return stop_requested_.load(std::memory_order_acquire); }
  // One compare-and-swap from `from` to `to`.
  bool move_state(CaptureState from, CaptureState to);
  void set_format(uint32_t rate, uint16_t channels) {
    sample_rate_.store(rate, std::memory_order_relaxed);
    channels_.store(channels, std::memory_order_relaxed);
  }
  void add_discontinuity() { discontinuities_.fetch_add(1, std::memory_order_relaxed); }
  // Starting or running → error with the first error kept; later failures are discarded.
  void record_failure(CaptureError error);
  // Sets the stop request, then starting or running → stopping.
  void request_stop();
  // The worker's thread ended: → stopped unless in error.
  void finish();
  CaptureStatus status() const;

 private:
  mutable std::mutex lock_;
  std::optional<CaptureError> error_;
  std::atomic<uint64_t> discontinuities_{0};
  std::atomic<uint32_t> sample_rate_{0};
  std::atomic<uint16_t> channels_{0};
  std::atomic<bool> stop_requested_{false};
  std::atomic<uint8_t> state_{0};
};
using CaptureControlPtr = std::shared_ptr<CaptureControl>;

// The return stream's failure text, tried (never waited for) by its error callback.
struct ReturnErrorSlot {
  std::mutex lock;
  std::optional<std::string> text;
};

struct CallerControl {
  std::unique_ptr<playback::PlaybackOutput> return_output;
  std::optional<std::string> return_device;
  std::optional<CallerSource> source;
  std::shared_ptr<ReturnErrorSlot> return_error = std::make_shared<ReturnErrorSlot>();
  std::shared_ptr<std::atomic<bool>> return_lost = std::make_shared<std::atomic<bool>>(false);
  CaptureControlPtr capture;
};

struct ActionToken {
  uint32_t active = 0;
  float level = 1.0f;
};

// Owned by the audio engine; every member is reached under the engine's lock.
struct CallMixerState {
  CallMixerState();
  ~CallMixerState();
  std::array<CallerControl, kCallerCount> callers;
  std::array<std::array<ActionToken, kActionTokens>, kMixerChannelCount> actions{};
  std::shared_ptr<CallMixShared> shared;
};

// Process-wide count of caller capture worker threads alive (at most 16).
std::atomic<uint32_t>& running_capture_workers();
bool reserve_capture_worker();
void release_capture_worker();

inline constexpr const char* kCallerIndexRange = "Доступны каналы звонков 1–16";

// Stops a caller: its actions, on-air and monitor flags reset, its capture ring inactive, its meters 0,
// its capture asked to stop (nothing waits for the worker) and its return closed. Text on a bad index.
Result<void> stop_caller(CallMixerState& m, uint64_t index);
// Closes a caller's return output; the device name stays for the status.
Result<void> stop_caller_return(CallMixerState& m, uint64_t index);
// Every caller stopped, then every channel's actions cleared at once (the engine's end).
void stop_all_callers(CallMixerState& m);
// Every token inactive; every channel's action back to 1.0 over min(fade, 10,000) ms.
void clear_mixer_actions(CallMixerState& m, uint64_t fade_ms);
// Whether any caller has a capture or a return output (the master bus stays open for them).
bool call_mixer_busy(const CallMixerState& m);

// The return output's error callback: ring inactive, lost flag set, text stored if the slot is free.
void set_shared_error_text(CaptureRing& ring, std::atomic<bool>& lost, ReturnErrorSlot& slot, std::string text);

}  // namespace vz
