// The main window's saved monitor, the file "main-window-monitor-v1.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_kit.h"

namespace vz {

// The origin is signed, so a monitor left of or above the desktop origin keeps its negative
// position. The strict reader refuses a width of -1 as out of range instead of wrapping it.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// Both optional members may be null or absent from an object and then read as none; bounds must be
// present.
struct MonitorIdentity {
  std::optional<std::string> device_id;
  std::optional<std::string> name;
  Rect bounds;
  bool operator==(const MonitorIdentity&) const = default;
};

// Reading checks only that the number fits uint8_t: 2 is accepted, 256 is refused. Comparing it
// with this constant is left to the caller.
inline constexpr uint8_t kSavedMonitorVersion = 1;

struct SavedMonitor {
  uint8_t version = kSavedMonitorVersion;
  MonitorIdentity monitor;
  bool operator==(const SavedMonitor&) const = default;
};

// The whole file text, compact.
std::string serialize_saved_monitor(const SavedMonitor& saved);
// Reads the file's bytes strictly; throws JsonReadError (its text is never shown).
SavedMonitor read_saved_monitor(std::string_view text);

}  // namespace vz

// The order here is also the order of the array form, so [0, 0, 1920, 1080] gives x, y, width,
// height. Reordering the entries would change what such an array means.
template <>
inline constexpr auto vz::record_fields<vz::Rect> = vz::fields("Rect", vz::req("x", &Rect::x), vz::req("y", &Rect::y),
                                                               vz::req("width", &Rect::width),
                                                               vz::req("height", &Rect::height));

template <>
inline constexpr auto vz::record_fields<vz::MonitorIdentity> =
    vz::fields("MonitorIdentity", vz::req("device_id", &MonitorIdentity::device_id),
               vz::req("name", &MonitorIdentity::name), vz::req("bounds", &MonitorIdentity::bounds));

// A missing version is refused; the member's initial value does not stand in for it.
template <>
inline constexpr auto vz::record_fields<vz::SavedMonitor> = vz::fields("SavedMonitor",
                                                                       vz::req("version", &SavedMonitor::version),
                                                                       vz::req("monitor", &SavedMonitor::monitor));
