#include "main_window/mixer_window.h"

#include "main_window/window_actions.h"

namespace vz {

Result<void> open_mixer_window(WindowHost& host, std::string_view caller,
                               const std::optional<SavedWindowBounds>& bounds) {
  return open_secondary_window(host, caller, "mixer", kMixerOpenOnlyFromMainText, false, [&]() -> Result<void> {
    auto primary = host.primary_monitor();
    if (!primary.ok()) return Result<void>::error(primary.error_text());
    std::optional<PhysicalPosition> primary_at;
    if (primary.value()) primary_at = monitor_position(*primary.value());
    const auto areas = logical_work_areas(swap_monitor_first(host.available_monitors(), primary_at));
    const WindowRect rect = compute_mixer_window_bounds(bounds, areas);
    WindowSpec window_def =
        owned_window_spec("mixer", kMixerWindowTitle, rect, kMixerWindowMinWidth, kMixerWindowMinHeight);
    // The mixer stays a window of its own: not above the main window, nor minimised with it (it may
    // sit on a second monitor); it still closes when the main window does.
    window_def.owner.reset();
    window_def.x = rect.x;
    window_def.y = rect.y;
    window_def.visible = true;
    // Shown once its page has laid out its frame: the toolbar, not an empty web view, is what first appears.
    window_def.show_when_drawn = true;
    if (Result<void> s = host.create_window(window_def); !s.ok()) return s;
    // The window is open either way; a refused focus is no failure of the opening.
    (void)host.set_focus("mixer");
    return Result<void>();
  });
}

}  // namespace vz
