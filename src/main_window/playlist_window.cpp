/*
 * Opens the playlist window, or brings it forward, by giving open_secondary_window a builder that
 * runs when no such window exists. The builder picks a work area in physical pixels, combines it
 * with the saved bounds into a rectangle and passes that to create_placed_window. The first step
 * that fails ends the chain with its error text.
 */
#include "main_window/playlist_window.h"

#include "main_window/window_actions.h"

namespace vz {

Result<std::optional<WorkArea>> playlist_window_area(WindowHost& host, const std::optional<SavedWindowBounds>& bounds) {
  using Answer = Result<std::optional<WorkArea>>;
  const std::vector<MonitorInfo> monitors = host.available_monitors();
  const std::vector<WorkArea> areas = physical_work_areas(monitors);
  if (bounds) {
    // A NaN position fails the comparisons in area_containing, so such bounds fall through to the
    // main window's monitor.
    if (auto i = area_containing(areas, bounds->x, bounds->y)) return Answer(areas[*i]);
  }
  auto current = host.current_monitor("main");
  if (!current.ok()) return Answer::error(current.error_text());
  if (current.value()) return Answer(physical_work_areas({*current.value()}).front());
  if (!areas.empty()) return Answer(areas.front());
  return Answer(std::nullopt);
}

Result<void> open_playlist_window(WindowHost& host, std::string_view caller,
                                  const std::optional<SavedWindowBounds>& bounds) {
  return open_secondary_window(host, caller, "playlist", kPlaylistOpenOnlyFromMainText, true, [&]() -> Result<void> {
    auto area = playlist_window_area(host, bounds);
    if (!area.ok()) return Result<void>::error(area.error_text());
    const WindowRect rect = secondary_window_geometry(bounds, area.value(), kPlaylistWindowLimits);
    return create_placed_window(host, "playlist", kPlaylistWindowTitle, rect, kPlaylistWindowLimits);
  });
}

}  // namespace vz
