// The application configuration fixed at build time: identity, the main window, the content security
// policy, the window permissions, the default window icon and the embedded assets.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/acl.h"
#include "platform/shell/assets.h"

namespace vz {

inline constexpr std::string_view kProductName = "Velvicast Zodudu";
inline constexpr std::string_view kProductVersion = "1.0.0";
inline constexpr std::string_view kPackageName = "velvicast-studio";
inline constexpr std::string_view kPackageDescription = "Desktop live broadcasting studio for Velvicast";
// The service's web domain; the application identifier is formed from it.
inline constexpr std::string_view kServiceDomain = "velvicast.com";
inline constexpr std::string_view kMainWindowTitle = "Velvicast Zodudu 1.0 Beta";
// Secondary windows carry the full version in their titles.
inline constexpr std::string_view kSecondaryTitleVersion = "1.0.0";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct MainWindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title{kMainWindowTitle};
  double width = 960, height = 600;  // logical inner size
  bool create_at_start = true;
  bool visible = false;  // shown by the setup step after the placement is restored
  bool focus = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, always_on_top = false, maximized = false, fullscreen = false;
  bool file_drop = true, zoom_hotkeys = false, incognito = false;
};

struct PackageInfo {
  std::string name{kProductName};
  SemVer version{1, 0, 0};
  std::string description{kPackageDescription};
  std::string package_name{kPackageName};
};

inline constexpr int kIconSize = 32;
using WindowIcon = std::array<uint8_t, kIconSize * kIconSize * 4>;  // RGBA rows, top row first

struct StudioContext {
  std::string product_name{kProductName};
  std::string version{kProductVersion};
  std::string identifier;
  MainWindowConfig main_window;
  std::string content_security_policy;
  std::string service_host{kServiceDomain};  // the pages read the station profile from it
  int64_t clock_offset_ms = 0;               // the pages' studio clock ahead of (or behind) the system's
  PackageInfo package;
  WindowIcon default_icon{};
  PermissionTable permissions;
  std::shared_ptr<const AssetSource> assets;
  std::vector<std::string> installer_icons;
};

// The twelve-directive policy of every page, for the given service domain (a host name, or an address
// with a port, which has no subdomains).
std::string content_security_policy(std::string_view service_domain = kServiceDomain);
// The resolved grants of the four windows.
PermissionTable window_permission_table();
// The loudspeaker drawn as a 32 × 32 straight-alpha RGBA image.
WindowIcon default_window_icon();
// Builds the whole context around the generated asset table.
// The setting VZ_STUDIO_CLOCK_START_MS (Unix ms, for tests): the studio clock of every page starts at that
// moment when the program starts and runs on from there; absent or 0 gives 0 (the system time).
int64_t studio_clock_offset_ms();

StudioContext build_app_context(const EmbeddedAssetTable& assets);

}  // namespace vz
