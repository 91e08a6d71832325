/*
 * Hands open_secondary_window a callback that works in physical pixels: it orders the monitors,
 * picks a work area for the saved bounds, computes the rectangle and creates the window there.
 */
#include "main_window/database_window.h"

#include "main_window/window_actions.h"

namespace vz {

Result<void> open_database_window(WindowHost& host, std::string_view caller,
                                  const std::optional<SavedWindowBounds>& bounds) {
  return open_secondary_window(host, caller, "database", kDatabaseOpenOnlyFromMainText, false, [&]() -> Result<void> {
    const std::vector<MonitorInfo> monitors = host.available_monitors();
    auto current = host.current_monitor("main");
    if (!current.ok()) return Result<void>::error(current.error_text());
    std::optional<PhysicalPosition> current_at;
    // A successful query may still report no monitor; the position then stays empty and only a
    // failed query ends the opening.
    if (current.value()) current_at = monitor_position(*current.value());
    const auto areas = physical_work_areas(move_monitor_first(monitors, current_at));
    const WindowRect rect = secondary_window_geometry(bounds, area_for_bounds(bounds, areas), kDatabaseWindowLimits);
    return create_placed_window(host, "database", kDatabaseWindowTitle, rect, kDatabaseWindowLimits);
  });
}

}  // namespace vz
