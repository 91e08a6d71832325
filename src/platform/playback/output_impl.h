// Internal shape of PlaybackOutput.
#pragma once
#include <atomic>

#include "platform/playback/output.h"

namespace vz::playback::detail {

class OutputImpl final : public PlaybackOutput {
 public:
  ~OutputImpl() override { stream.reset(); }  // the render thread ends before the mixer goes
  const std::shared_ptr<Mixer>& mixer() const override { return mix; }
  // This and the accessors below dereference the stream without a check; open() sets it before
  // handing the object out.
  audio_io::StreamConfig config() const override { return stream->config(); }
  std::string device_name() const override { return stream->device_name(); }
  bool failed() const override { return stream->failed(); }
  std::string scheduling() const override { return stream->scheduling(); }

  void render(float* out, size_t frames);  // output_rt.cpp

  std::shared_ptr<Mixer> mix;
  SourcePtr pull;
  // Points into pull, which owns the object. Null until open() has built the mixer; render() loads
  // it on the device's thread.
  std::atomic<Source*> source{nullptr};
  std::unique_ptr<audio_io::OutputStream> stream;
};

}  // namespace vz::playback::detail
