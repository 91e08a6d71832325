// Opening the mixer window (label "mixer"): brought forward when it is open, otherwise built on the
// monitor its saved bounds fall on (primary monitor first), owned by the main window.
#pragma once
#include <optional>
#include <string_view>

#include "main_window/window_geometry.h"
#include "platform/core/result.h"
#include "platform/shell/window_host.h"

namespace vz {

inline constexpr const char* kMixerOpenOnlyFromMainText = "Отдельный микшер открывается из главного окна студии.";
inline constexpr const char* kMixerWindowTitle = "Velvicast Zodudu 1.0.0 · Микшер";

// `bounds` are the page's saved logical bounds; ignored when the window is already open.
Result<void> open_mixer_window(WindowHost& host, std::string_view caller,
                               const std::optional<SavedWindowBounds>& bounds);

}  // namespace vz
