/*
 * Opens and closes the output stream and places the master chain on it. Opening settles on a
 * device name, opens the output, then builds a player mixer whose output feeds the chain, while
 * the chain itself is a source in the output's own mixer. The meter and volume cells are created
 * once with the bus and shared with each chain it builds, so a volume set while the bus is closed
 * holds for the next opening. No member changes until the steps that can return a failure have
 * passed, so a failed opening leaves the bus closed.
 */
#include "audio/master_bus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/device_lists.h"
#include "audio/master_chain_source.h"
#include "platform/audio_io/audio_io.h"
#include "platform/playback/adapters.h"

namespace vz {

MasterBus::MasterBus(Feeds feeds)
    : feeds_(std::move(feeds)),
      levels_(std::make_shared<MasterLevels>()),
      mixer_meter_(std::make_shared<MasterMeterPair>()),
      monitor_volume_(std::make_shared<F32Cell>(1.0f)),
      volume_cell_(std::make_shared<F32Cell>(1.0f)) {}

MasterBus::~MasterBus() { close(); }

Result<void> MasterBus::open() {
  if (is_open()) return {};
  std::string name;
  if (selected_name_) {
    std::vector<audio_io::DeviceInfo> devices;
    try {
      devices = audio_io::list_devices(audio_io::Direction::Output);
    } catch (const std::exception& e) {
      return fail(std::string("Не удалось прочитать аудиоустройства: ") + e.what());
    }
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const audio_io::DeviceInfo& d) { return d.name == *selected_name_; });
    // A chosen device that is gone is an error; the default device is not taken in its place.
    if (it == devices.end()) return fail("Выбранное аудиоустройство не найдено");
    name = it->name;
  } else {
    std::optional<audio_io::DeviceInfo> def;
    try {
      def = audio_io::default_device(audio_io::Direction::Output);
    } catch (const std::exception&) {
      // A failed query counts as having no default device, so both cases end in the message below.
      def.reset();
    }
    if (!def) return fail("Не найдено устройство вывода Windows по умолчанию");
    name = def->name;
  }
  std::unique_ptr<playback::PlaybackOutput> output;
  try {
    output = playback::PlaybackOutput::open(name);
  } catch (const std::exception& e) {
    return fail(std::string("Не удалось открыть аудиоустройство: ") + e.what());
  }
  auto mixer = playback::Mixer::create(kMasterChannels, kMasterSampleRate);
  mixer->add(playback::silence(kMasterChannels, kMasterSampleRate));
  MasterChain::Shared shared{levels_,         mixer_meter_, feeds_.recording_tap, feeds_.live_tap,
                             monitor_volume_, volume_cell_, feeds_.voice_ring,    feeds_.call_mix};
  // Players added to the inner mixer later reach the device only through this source, so they pass
  // the whole chain.
  if (!output->mixer()->add(make_master_chain_source(playback::mixer_output(mixer), shared)))
    return fail("Не удалось открыть аудиоустройство: no mixer slot for the master chain");
  // The log says whether the device is filled at real-time priority: without it a busy machine can make
  // the speakers stutter.
  std::fprintf(stderr, "Velvicast Zodudu: output \"%s\" is filled at %s\n", output->device_name().c_str(),
               output->scheduling().c_str());
  levels_->reset();
  mixer_ = std::move(mixer);
  // The name the output reports wins; the requested one is kept only when the output reports none.
  open_name_ = output->device_name().empty() ? name : output->device_name();
  output_ = std::move(output);
  return {};
}

void MasterBus::close() {
  mixer_.reset();
  output_.reset();
  // The cells outlive the chain, so the last levels would stay on show; they are cleared after the
  // output, whose render thread writes them, is released.
  levels_->reset();
}

Result<void> MasterBus::check_device(const std::optional<std::string>& name) {
  // The default passes without a device listing, so a missing default shows up only in open().
  if (!name) return {};
  auto list = list_output_devices();
  if (!list.ok()) return list.failure();
  const bool found = std::any_of(list->begin(), list->end(), [&](const AudioDevice& d) { return d.name == *name; });
  if (!found) return fail("Выбранное аудиоустройство больше недоступно");
  return {};
}

void MasterBus::set_volume(float volume) {
  // The clamped value is kept twice: volume_ for the status, the cell for the render thread. For
  // example, 2.0 is stored as 1.5.
  volume_ = clamp_master_volume(volume);
  volume_cell_->store(volume_);
}

void MasterBus::set_monitor_volume(float volume) {
  // std::clamp would let a NaN through, hence the test first; infinity also gives 0, not 1.
  monitor_volume_->store(std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f);
}

void MasterBus::fill_status(AudioStatus& s) const {
  s.volume = volume_;
  s.masterLeftLevel = levels_->left.load();
  s.masterRightLevel = levels_->right.load();
  // Reading clears the flag even though this method is const: of two callers in a row, only the
  // first sees a given clip.
  s.masterClipping = levels_->take_clipped();
  s.masterBusReady = mixer_ != nullptr;
  s.masterSampleRateHz = kMasterSampleRate;
  s.masterChannels = kMasterChannels;
  s.outputDevice = selected_name_;
}

}  // namespace vz
