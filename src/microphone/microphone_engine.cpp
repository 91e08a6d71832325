/*
 * Runs one microphone capture at a time: opening picks an input device, checks its default format,
 * prepares the resampler and callbacks, and then starts the stream that fills the voice ring. The
 * capture side reports back through the level cells, the error slot and the ring, and a status
 * snapshot combines these with the values kept from the last successful open. Opening, stopping
 * and destruction share one teardown, so a new capture begins only after the old stream is gone.
 * The volume outlives a capture and is applied to each ring that is opened.
 */
#include "microphone/microphone_engine.h"

#include <algorithm>
#include <cmath>

namespace vz {

namespace {
// Both ends are allowed, so 0 and 2 pass; NaN and infinities are refused before they can become
// the ring's gain.
bool volume_in_range(float v) { return std::isfinite(v) && v >= 0.0f && v <= 2.0f; }
}  // namespace

const char* sample_format_label(audio_io::SampleFormat format) {
  using F = audio_io::SampleFormat;
  switch (format) {
    case F::I8:
      return "I8";
    case F::I16:
      return "I16";
    case F::I24:
      return "I24";
    case F::I32:
      return "I32";
    case F::I64:
      return "I64";
    case F::U8:
      return "U8";
    case F::U16:
      return "U16";
    case F::U32:
      return "U32";
    case F::U64:
      return "U64";
    case F::F32:
      return "F32";
    case F::F64:
      return "F64";
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn when a new
  // format lacks its label.
  return "?";
}

// The engine makes a ring of its own, so set_volume, stop and status_snapshot can use ring_ before
// the first open.
MicrophoneEngine::MicrophoneEngine() : ring_(std::make_shared<VoiceRing>()) {
  shared_.left_level = std::make_shared<F32Cell>(0.0f);
  shared_.right_level = std::make_shared<F32Cell>(0.0f);
  shared_.error_slot = std::make_shared<MicrophoneErrorSlot>();
  shared_.ring = ring_;
}

MicrophoneEngine::~MicrophoneEngine() { end_capture(); }

void MicrophoneEngine::end_capture() {
  // The ring goes inactive first, so blocks that arrive while the stream closes are skipped by the
  // resampler.
  ring_->set_active(false);
  stream_.reset();  // joins the stream's thread: no callback runs after this
  // Zeroed only after the stream is gone; a last callback could otherwise leave a level standing.
  shared_.left_level->store(0.0f);
  shared_.right_level->store(0.0f);
}

Result<MicrophoneStatus> MicrophoneEngine::open(const std::optional<std::string>& device_name,
                                                std::shared_ptr<VoiceRing> ring) {
  using R = Result<MicrophoneStatus>;
  // Must run before ring_ is replaced, because it is the old ring that has to go inactive. The new
  // ring must not be null: it is used at once.
  end_capture();
  ring_ = std::move(ring);
  shared_.ring = ring_;
  if (!volume_in_range(volume_)) return R::error(kMicrophoneVolumeText);
  ring_->set_gain(volume_);

  audio_io::DeviceInfo device;
  const bool by_name = device_name && !device_name->empty();
  if (by_name) {
    std::vector<audio_io::DeviceInfo> inputs;
    try {
      inputs = audio_io::list_devices(audio_io::Direction::Input);
    } catch (const std::exception& e) {
      return R::error(std::string("Не удалось прочитать микрофонные входы: ") + e.what());
    }
    // The comparison is exact, and the first device wins when two share a name.
    auto it = std::find_if(inputs.begin(), inputs.end(),
                           [&](const audio_io::DeviceInfo& d) { return !d.name.empty() && d.name == *device_name; });
    if (it == inputs.end()) return R::error("Выбранный микрофон не найден");
    device = *it;
  } else {
    std::optional<audio_io::DeviceInfo> def;
    try {
      def = audio_io::default_device(audio_io::Direction::Input);
    } catch (const std::exception&) {
      // A failed query is treated like a missing default, so both give the same message below.
      def.reset();
    }
    if (!def) return R::error("Не найден микрофон по умолчанию");
    device = *def;
  }
  const std::string shown_name = device.name.empty() ? std::string("Микрофон") : device.name;

  const audio_io::StreamConfig config = device.default_config;
  // The resampler depends on these bounds: it divides by the channel count, and a rate of 0 would
  // keep its output loop from ending.
  if (config.channels < 1 || config.channels > 32 || config.rate < 8000 || config.rate > 192000)
    return R::error("Выберите микрофон с частотой 8–192 кГц и числом каналов до 32");

  shared_.left_level->store(0.0f);
  shared_.right_level->store(0.0f);
  {
    // An error text survives a stop, and status_snapshot reports inactive while one is set. It is
    // cleared before the stream opens, so that an early failure of the new stream is not wiped.
    std::lock_guard held(shared_.error_slot->lock);
    shared_.error_slot->text.reset();
  }

  // Everything the capture thread needs is made here, before the stream runs.
  auto resampler =
      std::make_unique<MicrophoneResampler>(build_microphone_fir(config.rate), ring_, config.channels, config.rate);
  auto on_data = microphone_data_callback(config.format, shared_, std::move(resampler));
  // Empty for a format without a converter; the ring is still inactive here, so there is nothing
  // to undo.
  if (!on_data)
    return R::error(std::string("Формат микрофона ") + sample_format_label(config.format) + " пока не поддерживается");

  // The device layer starts a stream as it opens it, so the ring goes live first and the first
  // block already counts.
  ring_->reset_dropped();
  ring_->next_generation();
  ring_->set_active(true);
  try {
    stream_ = audio_io::InputStream::open(by_name ? std::optional<std::string>(device.name) : std::nullopt, config,
                                          std::move(*on_data), microphone_error_callback(shared_));
  } catch (const std::exception& e) {
    // The ring was made live before the open, so a failure has to turn it off again.
    ring_->set_active(false);
    stream_.reset();
    return R::error(std::string("Не удалось открыть микрофон: ") + e.what() +
                    ". Проверьте разрешение доступа к микрофону в настройках системы.");
  }
  // Written only on success: after a failed open the status still names the device, rate and
  // channels of the last one that worked.
  input_device_ = shown_name;
  sample_rate_hz_ = config.rate;
  channels_ = config.channels;
  return status_snapshot();
}

MicrophoneStatus MicrophoneEngine::stop() {
  end_capture();
  return status_snapshot();
}

Result<MicrophoneStatus> MicrophoneEngine::set_volume(float volume) {
  if (!volume_in_range(volume)) return Result<MicrophoneStatus>::error(kMicrophoneVolumeText);
  // Kept for the next open as well, which applies it to the new ring.
  volume_ = volume;
  ring_->set_gain(volume);
  return status_snapshot();
}

// Reading has a side effect: a level of 0.5 is reported, 0.39 is stored, and without a new peak
// the next call reports 0.39. More frequent calls therefore make the meter fall faster.
MicrophoneStatus MicrophoneEngine::status_snapshot() {
  MicrophoneStatus s;
  const float left = std::clamp(shared_.left_level->load(), 0.0f, 1.0f);
  const float right = std::clamp(shared_.right_level->load(), 0.0f, 1.0f);
  s.leftLevel = left;
  s.rightLevel = right;
  shared_.left_level->store(left * 0.78f);
  shared_.right_level->store(right * 0.78f);
  {
    std::lock_guard held(shared_.error_slot->lock);
    s.error = shared_.error_slot->text;
  }
  const bool live = stream_ && ring_->active();
  // open and end_capture switch stream and ring together, so a stream with an inactive ring means
  // the capture ended some other way. A text in the error slot takes precedence over this general
  // one.
  if (!s.error && stream_ && !live) s.error = kMicrophoneLostText;
  s.active = live && !s.error;
  s.routedToMaster = s.active;
  s.inputDevice = input_device_;
  s.volume = volume_;
  s.droppedFrames = ring_->dropped();
  s.sampleRateHz = sample_rate_hz_;
  s.channels = channels_;
  return s;
}

}  // namespace vz
