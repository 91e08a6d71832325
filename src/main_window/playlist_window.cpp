#include "main_window/playlist_window.h"

#include "main_window/window_actions.h"

namespace vz {

Outcome<std::optional<WorkArea>> playlist_window_area(WindowHost& host,
                                                      const std::optional<SavedWindowBounds>& bounds) {
  using Answer = Outcome<std::optional<WorkArea>>;
  const std::vector<MonitorInfo> monitors = host.available_monitors();
  const std::vector<WorkArea> areas = physical_work_areas(monitors);
  if (bounds) {
    if (auto i = area_containing(areas, bounds->x, bounds->y)) return Answer::success(areas[*i]);
  }
  auto current = host.current_monitor("main");
  if (!current.ok()) return Answer::failure(current.error());
  if (current.value()) return Answer::success(physical_work_areas({*current.value()}).front());
  if (!areas.empty()) return Answer::success(areas.front());
  return Answer::success(std::nullopt);
}

Status open_playlist_window(WindowHost& host, std::string_view caller, const std::optional<SavedWindowBounds>& bounds) {
  if (caller != "main") return Status::failure(kPlaylistOpenOnlyFromMainText);
  if (host.has_window("playlist")) {
    if (Status s = host.show("playlist"); !s.ok()) return s;
    if (Status s = host.unminimize("playlist"); !s.ok()) return s;
    return host.set_focus("playlist");
  }
  auto area = playlist_window_area(host, bounds);
  if (!area.ok()) return Status::failure(area.error());
  const WindowRect rect = secondary_window_geometry(bounds, area.value(), kPlaylistWindowLimits);
  const WindowSize min = minimum_inner_size(rect, kPlaylistWindowLimits.min_width, kPlaylistWindowLimits.min_height);

  WindowSpec window_def;
  window_def.label = "playlist";
  window_def.title = kPlaylistWindowTitle;
  window_def.width = rect.width;
  window_def.height = rect.height;
  window_def.min_width = min.width;
  window_def.min_height = min.height;
  window_def.owner = "main";
  if (Status s = host.create_window(window_def); !s.ok()) return s;
  if (Status s = apply_window_bounds(host, "playlist", rect.x, rect.y, rect.width, rect.height); !s.ok()) {
    (void)host.destroy("playlist");
    return s;
  }
  return ok_status();
}

}  // namespace vz
