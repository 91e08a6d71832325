// What the playout deck and the overlay bank share to put a file on the master bus: opening and
// probing a track, its source chain (file gain, cue range, loop), a new player on the bus's mixer,
// and the small time helpers of their worker threads. Command-thread code, no state.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/fade_math.h"
#include "platform/core/result.h"
#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"

namespace vz {

using SteadyTime = std::chrono::steady_clock::time_point;

// Opens the master bus when it is closed: its player mixer, or the text of what failed.
using BusOpener = std::function<Result<std::shared_ptr<playback::Mixer>>()>;

// A new player on the bus's mixer, or the text for a mixer without a free slot.
Result<std::shared_ptr<playback::Sink>> connect_player(const std::shared_ptr<playback::Mixer>& mixer);

// A file opened and probed for a player.
struct OpenedFile {
  std::unique_ptr<playback::Decoder> decoder;
  float gain = 1.0f;
};
// Opens `path`; the two prefixes name what failed (file, then decoding).
Result<OpenedFile> open_track(const std::string& path, const char* open_prefix, const char* decode_prefix);
std::optional<uint64_t> total_ms_of(const playback::Decoder& decoder);

// decoded × file gain → skip start → at most length (0: to the end) → endless repeat for a loop.
playback::SourcePtr build_source(std::unique_ptr<playback::Decoder> decoder, float gain, PlayedRange range, bool loop,
                                 std::optional<uint64_t> total_ms);

// Starts a detached worker; false when no thread could be made.
bool start_thread(std::function<void()> body);

uint64_t ms_between(SteadyTime from, SteadyTime to);
double ms_between_f(SteadyTime from, SteadyTime to);
uint64_t nanos_to_ms(playback::Nanos d);

}  // namespace vz
