// The air recorder as the engine runs it: recording the master bus after the call mix, limiter and
// meter into a WAV or MP3 file. The engine holds the running recording as its `recorder`
// (a RecordingSession); its status snapshot reaps a writer that ended by itself.
// Both operations run under the engine's lock on the command thread.
#pragma once
#include <cstdint>
#include <string>

#include "audio/engine.h"
#include "records/broadcast_records.h"

namespace vz {

// The bitrate the recording commands use when none is given.
inline constexpr std::uint32_t kDefaultRecordingBitrate = 192;

// Refuses a second recording, opens the master bus if needed, creates the file (and for MP3 the encoder),
// starts the writer and arms the recording tap; remembers the path as the latest recording and clears the
// engine's error. Answers the status or the error text.
Result<AudioStatus> start_recording(AudioEngine& engine, const std::string& path, RecordingFormat format,
                                    std::uint32_t bitrate_kbps);

// Without a recording: the status. Otherwise asks the render thread for its partial chunk (at most
// 100 ms), detaches the tap and waits for the writer to finish the file. A writer that failed gives its
// text, which also becomes the engine's error; the recording is over in every case.
Result<AudioStatus> stop_recording(AudioEngine& engine);

}  // namespace vz
