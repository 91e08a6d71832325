// Saved bounds of the secondary windows and the constant runtime information.
#pragma once

#include <string>

#include "records/json_kit.h"

namespace vz {

// Bounds as the mixer window's page saved them; the opener interprets and clamps them.
struct MixerWindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const MixerWindowBounds&) const = default;
};

// Bounds as the database and playlist windows' pages saved them.
struct DatabaseWindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DatabaseWindowBounds&) const = default;
};

// The constant answer of desktop_runtime_info.
struct DesktopRuntimeInfo {
  std::string productName = "Velvicast Zodudu";
  std::string version = "1.0.0";
  std::string platform = "windows";
  bool audioEngineConnected = true;
  bool operator==(const DesktopRuntimeInfo&) const = default;
};

std::string serialize_desktop_runtime_info(const DesktopRuntimeInfo& info = {});

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::MixerWindowBounds> =
    vz::fields("MixerWindowBounds", vz::req("x", &MixerWindowBounds::x), vz::req("y", &MixerWindowBounds::y),
               vz::req("width", &MixerWindowBounds::width), vz::req("height", &MixerWindowBounds::height));

template <>
inline constexpr auto vz::record_fields<vz::DatabaseWindowBounds> =
    vz::fields("DatabaseWindowBounds", vz::req("x", &DatabaseWindowBounds::x), vz::req("y", &DatabaseWindowBounds::y),
               vz::req("width", &DatabaseWindowBounds::width), vz::req("height", &DatabaseWindowBounds::height));

template <>
inline constexpr auto vz::record_fields<vz::DesktopRuntimeInfo> =
    vz::fields("DesktopRuntimeInfo", vz::req("productName", &DesktopRuntimeInfo::productName),
               vz::req("version", &DesktopRuntimeInfo::version), vz::req("platform", &DesktopRuntimeInfo::platform),
               vz::req("audioEngineConnected", &DesktopRuntimeInfo::audioEngineConnected));
