// Opening the playlist window (label "playlist"): brought forward when it is open, otherwise built on the
// monitor its saved bounds fall on (else the main window's monitor), owned by the main window.
#pragma once
#include <optional>
#include <string_view>

#include "main_window/window_geometry.h"
#include "platform/core/result.h"
#include "platform/shell/window_host.h"

namespace vz {

inline constexpr const char* kPlaylistOpenOnlyFromMainText = "Редактор плейлистов открывается из главного окна.";
inline constexpr const char* kPlaylistWindowTitle = "Velvicast Zodudu 1.0.0 · Плейлисты";

// The work area the window opens on: the first monitor whose work area holds the bounds' position, else
// the main window's current monitor, else the first monitor; none without monitors.
Result<std::optional<WorkArea>> playlist_window_area(WindowHost& host, const std::optional<SavedWindowBounds>& bounds);

// `bounds`: outer position in physical pixels and inner size in logical units, as the page saved them;
// ignored when the window is already open.
Result<void> open_playlist_window(WindowHost& host, std::string_view caller,
                                  const std::optional<SavedWindowBounds>& bounds);

}  // namespace vz
