// The pull interface of the playback layer: a Source delivers interleaved 32-bit float frames at a fixed
// channel count and sample rate. Every member except construction and destruction may run on a render
// thread, so implementations must not lock, allocate or make system calls in them.
// Sources are built, and destroyed, on control threads; a render thread only ever pulls them.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vz::playback {

inline constexpr uint32_t kMixRate = 44100;  // rate of every mixer, sink and decoded stream by default
inline constexpr uint16_t kMixChannels = 2;  // stereo, left then right
inline constexpr uint16_t kMaxChannels = 8;  // widest layout a source may have

using Nanos = std::chrono::nanoseconds;

// Outcome of a seek request. `reason` points at static text (or text owned by the source for as long as
// it lives); it is set when kind is Failed.
struct SeekStatus {
  enum Kind { Done, Pending, Failed } kind = Done;
  const char* reason = nullptr;
  static SeekStatus done() { return {Done, nullptr}; }
  static SeekStatus pending() { return {Pending, nullptr}; }
  static SeekStatus failed(const char* why) { return {Failed, why}; }
};

inline constexpr const char* kSeekUnsupported = "seeking is not supported by this source";

class Source {
 public:
  virtual ~Source() = default;
  virtual uint16_t channels() const = 0;
  virtual uint32_t sample_rate() const = 0;

  // Writes up to `frames` frames to `out` (frames × channels floats) and returns how many it wrote.
  // A short count means nothing more is available right now; exhausted() tells whether anything ever
  // will be again. A starved source that is not exhausted (a decoder that fell behind, a paused sink)
  // simply returns fewer frames; callers fill the rest with silence.
  virtual size_t read(float* out, size_t frames) = 0;
  virtual bool exhausted() const = 0;

  // Length of the whole stream from its start, when known.
  virtual std::optional<Nanos> total_duration() const { return std::nullopt; }

  // Moves to `position` from the start of the stream. Done: the next read delivers audio from there.
  // Pending: carried out elsewhere (a decoder thread); poll seek_progress() until it is Done or Failed,
  // reads return nothing meanwhile.
  virtual SeekStatus seek(Nanos position) {
    (void)position;
    return SeekStatus::failed(kSeekUnsupported);
  }
  virtual SeekStatus seek_progress() { return SeekStatus::done(); }

  // Its reader will neither read nor seek it again (a stopped player, or one that has played past it);
  // it stays alive until its owner destroys it on a control thread. A source with work of its own (a
  // decoder thread) may stop that work now. Called on the render thread.
  virtual void release() {}
};

using SourcePtr = std::unique_ptr<Source>;

// Frames ⇄ time at a rate (rounded down).
inline uint64_t frames_for(Nanos d, uint32_t rate) {
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>((static_cast<__int128>(d.count()) * rate) / 1000000000);
}
inline Nanos duration_of(uint64_t frames, uint32_t rate) {
  return Nanos(static_cast<int64_t>((static_cast<__int128>(frames) * 1000000000) / rate));
}

}  // namespace vz::playback
