/*
 * Carries out small window, folder and browser requests, and holds the shared path by which
 * secondary windows are opened. open_secondary_window either brings an existing window forward or
 * calls the given builder; builders end in create_placed_window, which creates the window hidden
 * and lets apply_window_bounds place, size, show and focus it in that order. Errors from the host
 * travel up unchanged, while browser and folder failures get their own texts.
 */
#include "main_window/window_actions.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "service/service_settings.h"
#include "platform/env/settings.h"
#include "platform/shell/browser.h"

namespace vz {

std::string signup_page_address() {
  return "https://" + service::service_web_host() +
         "/?utm_source=velvicast_studio&utm_medium=app&utm_campaign=onboarding&utm_content=windows";
}
std::string studio_forum_address() { return setting_text("VZ_STUDIO_FORUM_URL", "https://velvicast.com/forum/zodudu"); }
std::string support_page_address() { return setting_text("VZ_SUPPORT_URL", "https://velvicast.com/support"); }

Result<bool> set_main_window_topmost(WindowHost* host, std::string_view window, std::optional<bool> enabled) {
  if (window != "main") return Result<bool>::error(kPinOnlyMainText);
  if (!host) return Result<bool>::error("window not found: main");
  if (enabled) {
    Result<void> s = host->set_always_on_top(window, *enabled);
    if (!s.ok()) return Result<bool>::error(s.error_text());
  }
  return host->is_always_on_top(window);
}

Result<std::string> resolve_playlist_library_directory(std::string_view window,
                                                       const std::optional<std::filesystem::path>& documents) {
  if (window != "main") return Result<std::string>::error(kPlaylistOnlyMainText);
  // Without a documents path there is nothing to build on, so no folder is created in a fallback
  // place.
  if (!documents) return Result<std::string>::error("Не удалось найти папку документов: unknown path");
  const auto folder = *documents / "Velvicast Zodudu" / "Playlists";
  std::error_code ec;
  // A folder that already exists leaves `ec` clear, so repeated calls succeed. The error_code
  // overload reports filesystem failures through `ec` instead of throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return Result<std::string>::error("Не удалось создать папку плейлистов: " + ec.message() + " (os error " +
                                      std::to_string(ec.value()) + ")");
  return Result<std::string>(folder.string());
}

Result<void> open_service_website(std::string_view address) {
  if (!open_in_browser(address).ok()) return Result<void>::error(kWebsiteFailedText);
  return Result<void>();
}

Result<void> open_signup_page() { return open_service_website(signup_page_address()); }

Result<void> open_url_in_browser(std::string_view address) {
  if (!open_in_browser(address).ok())
    return Result<void>::error("Не удалось открыть страницу поддержки в браузере: " + std::string(address));
  return Result<void>();
}

int32_t round_saturating_i32(double v) {
  // NaN has to be caught first: it fails both range checks below and would reach the cast, where
  // converting it is undefined behaviour.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  // The limits are compared as doubles before the cast, because casting an out-of-range double is
  // undefined. For example, 3e9 becomes 2147483647, while -2.5 passes both checks and becomes -3.
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

Result<void> apply_window_bounds(WindowHost& host, std::string_view label, double x, double y, double width,
                                 double height) {
  // Positions are rounded to whole physical pixels, but width and height stay fractional because
  // they are logical units.
  const PhysicalPosition pos{round_saturating_i32(x), round_saturating_i32(y)};
  if (Result<void> s = host.set_outer_position(label, pos); !s.ok()) return s;
  if (Result<void> s = host.set_logical_size(label, width, height); !s.ok()) return s;
  // Showing comes after placing and sizing, so a window created hidden does not appear at a
  // default spot first. Focus is last because it needs a visible window.
  if (Result<void> s = host.show(label); !s.ok()) return s;
  return host.set_focus(label);
}

Result<void> open_secondary_window(WindowHost& host, std::string_view caller, const char* label,
                                   const char* only_from_main_text, bool unminimize,
                                   const std::function<Result<void>()>& build) {
  if (caller != "main") return Result<void>::error(only_from_main_text);
  // The builder runs only when the label is free; an existing window keeps its place and size.
  if (!host.has_window(label)) return build();
  if (Result<void> s = host.show(label); !s.ok()) return s;
  if (unminimize) {
    if (Result<void> s = host.unminimize(label); !s.ok()) return s;
  }
  return host.set_focus(label);
}

WindowSpec owned_window_spec(const std::string& label, const std::string& title, const WindowRect& rect,
                             double min_width, double min_height) {
  // The minimum is lowered to the rectangle where needed, so the requested size never lies below
  // the window's own minimum.
  const WindowSize min = minimum_inner_size(rect, min_width, min_height);
  WindowSpec window_def;
  window_def.label = label;
  window_def.title = title;
  window_def.width = rect.width;
  window_def.height = rect.height;
  window_def.min_width = min.width;
  window_def.min_height = min.height;
  window_def.owner = "main";
  return window_def;
}

Result<void> create_placed_window(WindowHost& host, const std::string& label, const std::string& title,
                                  const WindowRect& rect, const SecondaryWindowLimits& limits) {
  WindowSpec window_def = owned_window_spec(label, title, rect, limits.min_width, limits.min_height);
  window_def.visible = false;
  // A failed creation returns at once; the destroy below is for a window that was created but
  // could not be set up.
  if (Result<void> s = host.create_window(window_def); !s.ok()) return s;
  // A failure in any of the four steps counts, including the final focus. The error returned is
  // the one from that step, not from the destroy.
  if (Result<void> s = apply_window_bounds(host, label, rect.x, rect.y, rect.width, rect.height); !s.ok()) {
    (void)host.destroy(label);  // no half-placed window stays behind
    return s;
  }
  return Result<void>();
}

}  // namespace vz
