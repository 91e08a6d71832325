#include "main_window/mixer_window.h"

namespace vz {

Result<void> open_mixer_window(WindowHost& host, std::string_view caller,
                               const std::optional<SavedWindowBounds>& bounds) {
  if (caller != "main") return Result<void>::error(kMixerOpenOnlyFromMainText);
  if (host.has_window("mixer")) {
    if (Result<void> s = host.show("mixer"); !s.ok()) return s;
    return host.set_focus("mixer");
  }
  auto primary = host.primary_monitor();
  if (!primary.ok()) return Result<void>::error(primary.error_text());
  std::optional<PhysicalPosition> primary_at;
  if (primary.value()) primary_at = monitor_position(*primary.value());
  const auto areas = logical_work_areas(swap_monitor_first(host.available_monitors(), primary_at));
  const WindowRect rect = compute_mixer_window_bounds(bounds, areas);
  const WindowSize min = minimum_inner_size(rect, kMixerWindowMinWidth, kMixerWindowMinHeight);

  WindowSpec window_def;
  window_def.label = "mixer";
  window_def.title = kMixerWindowTitle;
  window_def.width = rect.width;
  window_def.height = rect.height;
  window_def.min_width = min.width;
  window_def.min_height = min.height;
  window_def.x = rect.x;
  window_def.y = rect.y;
  window_def.owner = "main";
  window_def.visible = true;
  if (Result<void> s = host.create_window(window_def); !s.ok()) return s;
  (void)host.set_focus("mixer");  // the window is open either way; a refused focus is no failure of the opening
  return Result<void>();
}

}  // namespace vz
