// A device stream with a mixer: the stream's render callback (output_rt.cpp) pulls the mixer.
#include "platform/playback/output_impl.h"

namespace vz::playback {

// The callback holds a bare pointer to the object and may run before the mixer exists; render()
// then finds a null source and leaves the buffer as it got it.
std::unique_ptr<PlaybackOutput> PlaybackOutput::open(const std::optional<std::string>& device_name,
                                                     const std::optional<audio_io::StreamConfig>& config,
                                                     audio_io::ErrorCallback on_error) {
  auto out = std::make_unique<detail::OutputImpl>();
  detail::OutputImpl* self = out.get();
  out->stream = audio_io::OutputStream::open(
      device_name, config, [self](float* buf, size_t frames) { self->render(buf, frames); }, std::move(on_error));
  // The mixer takes the opened stream's own configuration, since the requested one may be absent.
  const auto cfg = out->stream->config();
  out->mix = Mixer::create(cfg.channels, cfg.rate);
  out->pull = mixer_output(out->mix);
  // Stored last, so a render thread that sees the pointer also sees the finished mixer behind it.
  out->source.store(out->pull.get(), std::memory_order_release);
  return out;
}

}  // namespace vz::playback
