// Mixer and player sinks of the playback layer.
//
// A Mixer sums every source added to it at its own channel count and rate (sources are converted on the
// way in) and plays silence when none is left. Its render side, mixer_output(), is pulled by exactly one
// render thread; adding, and reclaiming what has finished, happen on control threads without ever making
// the render thread wait: sources live in a fixed, preallocated slot array with atomic states.
//
// A Sink is a player: a queue of appended sources played one after the other into a mixer, with a pause
// switch, a stop switch, a volume, a playback position and a seek, all driven from control threads
// through atomics. A sink stays connected while any handle to it is held; dropping the last handle stops it.
//
// A player, for instance:
//   auto dec = Decoder::open(path);            // control thread; dec->seek(cue_in) to start later
//   auto sink = Sink::connect(player_mixer);
//   sink->append(take_duration(amplify(decoding_source(std::move(dec)), file_gain), length));
// Finished sources are destroyed by the next control call on the sink (queued(), empty(), append() …)
// or on the mixer (add(), reclaim()), never on the render thread.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/playback/source.h"

namespace vz::playback {

inline constexpr size_t kMixerSlots = 64;

class Mixer {
 public:
  static std::shared_ptr<Mixer> create(uint16_t channels = kMixChannels, uint32_t rate = kMixRate);
  virtual ~Mixer() = default;
  virtual uint16_t channels() const = 0;
  virtual uint32_t sample_rate() const = 0;
  // Adds a source (converted to the mixer's layout when needed). Returns false, and drops the source,
  // when all slots are taken. Also reclaims finished sources.
  virtual bool add(SourcePtr source) = 0;
  // Destroys, on the calling thread, the sources the render side has finished with.
  virtual void reclaim() = 0;
  // How many sources are still playing (not yet finished on the render side).
  virtual size_t active() const = 0;
};

// The mixer's render side: an endless source (never exhausted) that sums the mixer's sources. Holds the
// mixer alive. Pull it from one thread only.
SourcePtr mixer_output(std::shared_ptr<Mixer> mixer);

class Sink {
 public:
  // A new, playing sink connected to `mixer` (throws std::runtime_error when the mixer has no free slot).
  static std::shared_ptr<Sink> connect(const std::shared_ptr<Mixer>& mixer);
  virtual ~Sink() = default;

  // Queues a source behind those already queued (converted to the mixer's layout). Ignored once stopped.
  virtual void append(SourcePtr source) = 0;

  virtual void pause() = 0;
  virtual void play() = 0;
  virtual bool is_paused() const = 0;
  // Ends and empties the sink at once, for good: queued sources are dropped, empty() turns true now.
  virtual void stop() = 0;
  virtual bool is_stopped() const = 0;

  virtual void set_volume(float linear) = 0;
  virtual float volume() const = 0;

  // Sources appended and not yet finished (0 once everything has played, or after stop()).
  virtual size_t queued() const = 0;
  // Holds no more sound.
  bool empty() const { return queued() == 0; }

  // Time played of the current source: from its start, or from the last seek target plus what played
  // since. Counts only frames actually delivered.
  virtual Nanos position() const = 0;

  // Seeks the current source to `position` from its start. The render thread carries the request out
  // at its next pull; this waits for the result at most `timeout` (error "seek timed out" then).
  // With nothing queued the seek counts as done at once. Works while paused. A failure answers the
  // playback layer's reason.
  virtual Result<void> seek(Nanos position, std::chrono::milliseconds timeout) = 0;
};

}  // namespace vz::playback
