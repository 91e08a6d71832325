// Real-time code: the two sources of the microphone test on the headphone output. LocalVoice plays the
// test's voice ring behind a 10 ms smoothstep gate; LocalMusic plays the test's music file, ducked to
// the settings' music level over the attack time while the voice is open and brought back over the
// release time. Both read the shared settings as atomic words, never waiting.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/voice_ring_rt.h"
#include "platform/playback/source.h"

namespace vz {

// Shared by the test engine (writes) and the two sources (read); replaced whole at every start.
struct TestSharedSettings {
  std::atomic<float> music_level{0.0f};  // musicPercent / 100
  std::atomic<uint32_t> attack_ms{0};
  std::atomic<uint32_t> release_ms{0};
  std::atomic<bool> voice_active{false};
};

// A smoothstep ramp that restarts from the gain reached whenever its target changes.
class SmoothRamp {
 public:
  explicit SmoothRamp(float gain) : gain_(gain), start_(gain), target_(gain) {}
  // One frame toward `target`; a changed target starts a ramp of `length` frames.
  float step(float target, uint64_t length);

 private:
  float gain_;
  float start_;
  float target_;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
  bool started_ = false;
};

class LocalVoice final : public playback::Source {
 public:
  LocalVoice(std::shared_ptr<VoiceRing> ring, std::shared_ptr<TestSharedSettings> settings)
      : reader_(std::move(ring)), settings_(std::move(settings)) {}
  uint16_t channels() const override { return 2; }
  uint32_t sample_rate() const override { return 44100; }
  size_t read(float* out, size_t frames) override;
  bool exhausted() const override { return false; }

 private:
  static constexpr uint64_t kGateFrames = 441;  // 10 ms
  VoiceRingReader reader_;
  std::shared_ptr<TestSharedSettings> settings_;
  SmoothRamp gate_{0.0f};
};

class LocalMusic final : public playback::Source {
 public:
  LocalMusic(playback::SourcePtr decoded, std::shared_ptr<TestSharedSettings> settings)
      : inner_(std::move(decoded)), settings_(std::move(settings)) {}
  uint16_t channels() const override { return inner_->channels(); }
  uint32_t sample_rate() const override { return inner_->sample_rate(); }
  size_t read(float* out, size_t frames) override;
  bool exhausted() const override { return inner_->exhausted(); }

 private:
  playback::SourcePtr inner_;
  std::shared_ptr<TestSharedSettings> settings_;
  SmoothRamp ducking_{1.0f};
};

}  // namespace vz
