// The desktop's top-level windows with the process that owns each, from the X server: the window
// manager's client list (EWMH `_NET_CLIENT_LIST`) in its order, or, without a window manager, the root
// window's mapped children in stacking order; the owner from `_NET_WM_PID`, the title from
// `_NET_WM_NAME` (or `WM_NAME`). Talks to the server through its own xcb connection, so it may run on
// any thread beside the window shell.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::desktop_windows {

struct TopLevelWindow {
  uint32_t pid = 0;      // 0 when the window names no process
  bool visible = false;  // shown or minimised (not withdrawn or unmapped)
  std::string title;     // UTF-8 as the window gives it (may be invalid; the caller cleans it)
};

// The windows, or none when no X display can be reached (no DISPLAY, Wayland without X, refused).
// `error` receives the errno-like cause of a failed enumeration on a display that was reached.
struct Listing {
  bool display = false;  // a display was reached
  int error = 0;         // non-zero when the enumeration failed on it
  std::vector<TopLevelWindow> windows;
};
Listing list_top_level_windows();

}  // namespace vz::desktop_windows
