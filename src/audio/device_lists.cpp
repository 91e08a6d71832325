/*
 * Lists output or input devices by name, sorted without regard to case and with the default one
 * marked. Both public listing functions pass their direction and error text to one helper, which
 * collects the names and hands them to order_device_list. That last step uses only its arguments,
 * so it can run without audio hardware.
 */
#include "audio/device_lists.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/audio_io/audio_io.h"

namespace vz {

namespace {

// The root locale keeps the order independent of the system language; Turkish rules, for one,
// lower "I" differently.
std::string lower(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Result<std::vector<AudioDevice>> list_devices_of(audio_io::Direction dir, const char* failure_prefix) {
  std::optional<std::string> default_name;
  try {
    // A failed default lookup is tolerated: the list is still returned, with no device marked.
    if (auto d = audio_io::default_device(dir)) default_name = d->name;
  } catch (const std::exception&) {
    default_name.reset();
  }
  std::vector<audio_io::DeviceInfo> devices;
  try {
    devices = audio_io::list_devices(dir);
  } catch (const std::exception& e) {
    return fail(std::string(failure_prefix) + e.what());
  }
  std::vector<std::string> names;
  for (const auto& d : devices)
    if (!d.name.empty()) names.push_back(d.name);
  return Result<std::vector<AudioDevice>>(order_device_list(names, default_name));
}

}  // namespace

std::vector<AudioDevice> order_device_list(const std::vector<std::string>& names,
                                           const std::optional<std::string>& default_name) {
  struct Keyed {
    std::string key;
    AudioDevice device;
  };
  std::vector<Keyed> keyed;
  // The lowered key serves only for sorting; the default is matched on the exact name.
  for (const auto& n : names) keyed.push_back({lower(n), AudioDevice{n, n, default_name && *default_name == n}});
  // Bytewise comparison; a prefix sorts before the longer name.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<AudioDevice> out;
  for (auto& k : keyed) {
    // Compares exact names with the last one kept, so "Mic" and "mic" both stay.
    if (!out.empty() && out.back().name == k.device.name) continue;
    out.push_back(std::move(k.device));
  }
  return out;
}

Result<std::vector<AudioDevice>> list_output_devices() {
  return list_devices_of(audio_io::Direction::Output, "Не удалось получить список аудиоустройств: ");
}

Result<std::vector<AudioDevice>> list_input_devices() {
  return list_devices_of(audio_io::Direction::Input, "Не удалось получить список микрофонов: ");
}

}  // namespace vz
