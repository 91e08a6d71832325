// Opening the database window (label "database"): shown and focused when it is open, otherwise built on
// the monitor its saved bounds fall on (the main window's monitor first), owned by the main window, then
// placed, shown and focused; a window that cannot be placed is destroyed again.
#pragma once
#include <optional>
#include <string_view>

#include "main_window/window_geometry.h"
#include "platform/core/result.h"
#include "platform/shell/window_host.h"

namespace vz {

inline constexpr const char* kDatabaseOpenOnlyFromMainText = "Музыкальная база открывается из главного окна студии.";
inline constexpr const char* kDatabaseWindowTitle = "Velvicast Zodudu 1.0.0 · Музыкальная база";

// `bounds`: the page's saved position (physical pixels) and size (logical); ignored when the window is open.
Result<void> open_database_window(WindowHost& host, std::string_view caller,
                                  const std::optional<SavedWindowBounds>& bounds);

}  // namespace vz
