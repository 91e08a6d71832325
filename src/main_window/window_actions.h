// The small native operations of the windows behind the window pin, the playlist folder, the service links and the
// placement of a freshly built secondary window.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main_window/window_geometry.h"
#include "platform/core/result.h"
#include "platform/shell/window_host.h"

namespace vz {

inline constexpr const char* kPinOnlyMainText = "Закрепление доступно только из главного окна.";
inline constexpr const char* kPlaylistOnlyMainText = "Откройте редактор плейлистов в главном окне студии";
inline constexpr const char* kSignupOnlyMainText = "Open this page from the main Zodudu window";
inline constexpr const char* kWebsiteFailedText = "Could not open the Velvicast website";

// Addresses of the service's pages (settings: VZ_SERVICE_WEB_HOST through service::service_web_host,
// VZ_STUDIO_FORUM_URL, VZ_SUPPORT_URL).
std::string signup_page_address();
std::string studio_forum_address();
std::string support_page_address();

// The window's always-on-top state after optionally setting it; only for "main".
Result<bool> set_main_window_topmost(WindowHost* host, std::string_view window, std::optional<bool> enabled);
// The folder "Playlists" in "Velvicast Zodudu" in Documents, created on demand; only for "main".
Result<std::string> resolve_playlist_library_directory(std::string_view window,
                                                       const std::optional<std::filesystem::path>& documents);
// Opens a service address in the default browser.
Result<void> open_service_website(std::string_view address);
// Opens the sign-up page (the blocking work of open_radio_signup).
Result<void> open_signup_page();
// Opens a page in the default browser; "Не удалось открыть страницу поддержки в браузере: " + address.
Result<void> open_url_in_browser(std::string_view address);

// The opening of a secondary window, from "main" only (any other caller answers `only_from_main_text`): an
// open window is shown, un-minimised when `unminimize`, and focused; otherwise `build` makes it.
Result<void> open_secondary_window(WindowHost& host, std::string_view caller, const char* label,
                                   const char* only_from_main_text, bool unminimize,
                                   const std::function<Result<void>()>& build);
// A secondary window owned by the main window, of `rect`'s size and no smaller than the minimum size
// allows (lowered to `rect`'s size where that is smaller); neither placed nor shown.
WindowSpec owned_window_spec(const std::string& label, const std::string& title, const WindowRect& rect,
                             double min_width, double min_height);
// Places, sizes, shows and focuses a secondary window that has just been built.
Result<void> apply_window_bounds(WindowHost& host, std::string_view label, double x, double y, double width,
                                 double height);
// Builds a hidden secondary window owned by the main window, of `rect`'s size and no smaller than `limits`
// allow, then places, shows and focuses it at `rect`; a window that cannot be placed is destroyed again.
Result<void> create_placed_window(WindowHost& host, const std::string& label, const std::string& title,
                                  const WindowRect& rect, const SecondaryWindowLimits& limits);
// Half away from zero, saturated to 32 bits, NaN to 0.
int32_t round_saturating_i32(double v);

}  // namespace vz
