/*
 * Gathers everything the start needs to know into one StudioContext. build_app_context calls the
 * other functions here: the policy text is derived from the service host, the permission table
 * from two fixed operation lists, the icon from plain geometry, and the clock offset from a
 * setting and the system time. The operation lists are built once and then only read; otherwise no
 * state is kept between calls.
 */
#include "startup/app_config.h"

#include <chrono>
#include <cmath>

#include "platform/env/settings.h"
#include "platform/paths/paths.h"
#include "service/service_settings.h"

namespace vz {

std::string content_security_policy(std::string_view domain) {
  const std::string d(domain);
  // Subdomains exist only for a host name: an address or a name with a port is allowed as it is.
  const bool named = d.find(':') == std::string::npos && d.find_first_not_of("0123456789.") != std::string::npos;
  // Takes the fixed sources by value and returns them with the domain's sources appended, so each
  // directive gets a list of its own.
  const auto with_subdomains = [&](std::vector<std::string> sources, bool wss) {
    sources.push_back("https://" + d);
    if (named) sources.push_back("https://*." + d);
    if (named && wss) sources.push_back("wss://*." + d);
    return sources;
  };
  // A vector of pairs keeps the directives in the written order. default-src is the browser's
  // fallback for fetch directives that are not listed, but base-uri and form-action have no such
  // fallback: without their own entries they would be unrestricted.
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      {"img-src", with_subdomains({"'self'", "asset:", "http://asset.localhost", "data:", "blob:"}, false)},
      {"media-src", {"'self'", "asset:", "http://asset.localhost", "blob:"}},
      {"connect-src", with_subdomains({"'self'", "ipc:", "http://ipc.localhost", "blob:"}, true)},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"script-src", {"'self'"}},
      {"worker-src", {"'self'", "blob:"}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
  // The separator goes before every directive but the first, so the text has no trailing "; ".
  std::string out;
  for (size_t i = 0; i < directives.size(); ++i) {
    if (i > 0) out += "; ";
    out += directives[i].first;
    for (const auto& s : directives[i].second) out += " " + s;
  }
  return out;
}

namespace {

// The pointers refer to string literals, which live as long as the program, so nothing here is
// owned or freed.
struct ModuleOps {
  const char* module;
  std::vector<const char*> ops;
};

// The main window's grants: the default set of the nine core modules, window destroy, and the dialogs.
const std::vector<ModuleOps>& main_window_operations() {
  // Built on the first call and handed out by reference. Each name added here becomes one more
  // operation granted to the main window.
  static const std::vector<ModuleOps> ops = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "shell_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title"}},
  };
  return ops;
}

// What the secondary windows need to talk to the main window, to measure themselves and to show themselves
// once drawn.
const std::vector<ModuleOps>& secondary_window_operations() {
  // Kept apart from the main window's list on purpose of scope: "show" is granted here and not
  // there, while "emit", "destroy" and the dialogs are granted there and not here.
  static const std::vector<ModuleOps> ops = {
      {"event", {"emit_to", "listen", "unlisten"}},
      {"window", {"inner_size", "outer_position", "scale_factor", "show"}},
  };
  return ops;
}

// Adds one entry per operation under a key such as "plugin:event|listen". Entries are appended, so
// calls for several windows add up: that key ends with four entries, "plugin:window|show" with
// three and "plugin:window|destroy" with one.
void grant(PermissionTable& t, const std::vector<ModuleOps>& ops, const char* window) {
  for (const auto& m : ops)
    for (const char* op : m.ops) {
      GrantEntry e;
      e.local_only = true;
      e.windows = {window};
      t.allowed["plugin:" + std::string(m.module) + "|" + op].push_back(std::move(e));
    }
}

}  // namespace

PermissionTable window_permission_table() {
  PermissionTable t;
  grant(t, main_window_operations(), "main");
  for (const char* w : {"mixer", "database", "playlist"}) grant(t, secondary_window_operations(), w);
  return t;
}

// Colours each pixel by its distance from the centre. With 32 pixels the centre is 15.5, between
// two pixels, which keeps the drawing symmetric. Pixel (15, 15) is about 0.71 away and falls in
// the cap. Even the nearest pixel of an outer row or column is about 15.51 away, just past the
// rim, so the image has a transparent border one pixel wide.
WindowIcon default_window_icon() {
  WindowIcon px{};
  const double c = (kIconSize - 1) / 2.0;
  for (int y = 0; y < kIconSize; ++y)
    for (int x = 0; x < kIconSize; ++x) {
      const double r = std::hypot(x - c, y - c);
      // Four bytes per pixel, row by row: x = 2, y = 1 starts at byte (32 + 2) * 4 = 136.
      uint8_t* p = &px[(y * kIconSize + x) * 4];
      auto set = [p](uint8_t R, uint8_t G, uint8_t B, uint8_t A) { p[0] = R, p[1] = G, p[2] = B, p[3] = A; };
      // The radii must be tested in rising order, as each branch takes only what the smaller ones
      // left.
      if (r <= 3.5)
        set(0x10, 0x10, 0x10, 0xFF);  // centre cap
      else if (r <= 12.0)
        set(0xB0, 0x00, 0x24, 0xFF);  // cone
      else if (r <= 15.5)
        set(0x3A, 0x3A, 0x3E, 0xFF);  // rim
      else
        set(0, 0, 0, 0);
    }
  return px;
}

// The offset is what must be added to the system time to get the studio time. A start of 1,000,000
// read when the system clock shows 1,700,000 gives -700,000. The clock is sampled at the call, so
// a later call gives a smaller offset.
int64_t studio_clock_offset_ms() {
  const int64_t start = setting_int("VZ_STUDIO_CLOCK_START_MS", 0);
  if (start <= 0) return 0;
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return start - now.count();
}

StudioContext build_app_context(const EmbeddedAssetTable& assets) {
  StudioContext ctx;
  ctx.identifier = kApplicationIdentifier;
  ctx.main_window = MainWindowConfig{};
  // The page talks to the same service host as the native side, and its policy allows that host.
  ctx.service_host = service::service_web_host();
  // Must follow the assignment of service_host: until then the field holds its default,
  // kServiceDomain, and the policy would be written for that.
  ctx.content_security_policy = content_security_policy(ctx.service_host);
  ctx.clock_offset_ms = studio_clock_offset_ms();
  ctx.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  ctx.package = PackageInfo{};
  ctx.permissions = window_permission_table();
  ctx.default_icon = default_window_icon();
  // Shared ownership lets the context and the shell's configuration hold the same asset source.
  ctx.assets = std::make_shared<EmbeddedAssets>(assets);
  return ctx;
}

}  // namespace vz
