// Real-time code: the master chain's source wrapper, pulled by the output's render thread. No locks,
// no allocation, no system calls (buffers are made at construction).
#include <algorithm>

#include "audio/master_chain_source.h"

namespace vz {

namespace {

// The player mixer's output as the chain's programme input; a short read is filled with silence.
class MixerProgramme : public ProgrammeInput {
 public:
  explicit MixerProgramme(playback::SourcePtr src) : src_(std::move(src)) {}
  void read(float* out, size_t samples) override {
    const size_t frames = samples / kMasterChannels;
    const size_t got = src_->read(out, frames) * kMasterChannels;
    std::fill(out + std::min(got, samples), out + samples, 0.0f);
  }

 private:
  playback::SourcePtr src_;
};

class MasterChainSource : public playback::Source {
 public:
  MasterChainSource(playback::SourcePtr input, MasterChain::Shared shared)
      : chain_(std::make_shared<MixerProgramme>(std::move(input)), std::move(shared)) {}
  uint16_t channels() const override { return kMasterChannels; }
  uint32_t sample_rate() const override { return kMasterSampleRate; }
  size_t read(float* out, size_t frames) override {
    chain_.render(out, frames * kMasterChannels);
    return frames;
  }
  bool exhausted() const override { return false; }

 private:
  MasterChain chain_;
};

}  // namespace

playback::SourcePtr make_master_chain_source(playback::SourcePtr player_mixer_output, MasterChain::Shared shared) {
  return std::make_unique<MasterChainSource>(std::move(player_mixer_output), std::move(shared));
}

}  // namespace vz
