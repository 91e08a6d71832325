#include "main_window/database_window.h"

#include "main_window/window_actions.h"

namespace vz {

Result<void> open_database_window(WindowHost& host, std::string_view caller,
                                  const std::optional<SavedWindowBounds>& bounds) {
  if (caller != "main") return Result<void>::error(kDatabaseOpenOnlyFromMainText);
  if (host.has_window("database")) {
    if (Result<void> s = host.show("database"); !s.ok()) return s;
    return host.set_focus("database");
  }
  const std::vector<MonitorInfo> monitors = host.available_monitors();
  auto current = host.current_monitor("main");
  if (!current.ok()) return Result<void>::error(current.error_text());
  std::optional<PhysicalPosition> current_at;
  if (current.value()) current_at = monitor_position(*current.value());
  const auto areas = physical_work_areas(move_monitor_first(monitors, current_at));
  const WindowRect rect = secondary_window_geometry(bounds, area_for_bounds(bounds, areas), kDatabaseWindowLimits);
  const WindowSize min = minimum_inner_size(rect, kDatabaseWindowLimits.min_width, kDatabaseWindowLimits.min_height);

  WindowSpec window_def;
  window_def.label = "database";
  window_def.title = kDatabaseWindowTitle;
  window_def.width = rect.width;
  window_def.height = rect.height;
  window_def.min_width = min.width;
  window_def.min_height = min.height;
  window_def.owner = "main";
  window_def.visible = false;
  if (Result<void> s = host.create_window(window_def); !s.ok()) return s;
  if (Result<void> s = apply_window_bounds(host, "database", rect.x, rect.y, rect.width, rect.height); !s.ok()) {
    (void)host.destroy("database");  // no half-placed window stays behind
    return s;
  }
  return Result<void>();
}

}  // namespace vz
