// Real-time code: the microphone's input stream callbacks. The data callback measures the peak of the
// first two channels and hands the block to the resampler; the error callback turns the ring inactive
// and leaves its text in the error slot when the slot is free. The data callback never locks or
// allocates; the error callback builds one text and only tries the slot's mutex.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/master_chain.h"
#include "audio/voice_ring_rt.h"
#include "microphone/resampler_rt.h"
#include "platform/audio_io/audio_io.h"

namespace vz {

// The last error an input stream reported, behind a small mutex of its own.
struct MicrophoneErrorSlot {
  std::mutex lock;
  std::optional<std::string> text;
};

// What the callbacks share with the engine.
struct MicrophoneCaptureShared {
  std::shared_ptr<F32Cell> left_level;
  std::shared_ptr<F32Cell> right_level;
  std::shared_ptr<MicrophoneErrorSlot> error_slot;
  std::shared_ptr<VoiceRing> ring;
};

// The data callback for a stream of `format` (I24 is not accepted: nullopt), with its resampler.
std::optional<audio_io::InputCallback> microphone_data_callback(audio_io::SampleFormat format,
                                                                const MicrophoneCaptureShared& shared,
                                                                std::unique_ptr<MicrophoneResampler> resampler);
audio_io::ErrorCallback microphone_error_callback(const MicrophoneCaptureShared& shared);

}  // namespace vz
