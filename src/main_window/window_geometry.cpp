/*
 * Calculates where secondary windows go, from monitor lists and saved bounds, without touching any
 * window. Monitors are first turned into work areas, logical for the mixer or physical for the
 * others; an area is chosen by the saved position, and the size is then limited before the
 * position, because the furthest allowed position depends on the final size. Callers must keep the
 * units matched: secondary_window_geometry takes a physical position with a logical size and
 * converts between them by the scale.
 */
#include "main_window/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vz {

namespace {

// Matches the monitor's origin exactly; a position somewhere inside a monitor is not a match.
std::optional<size_t> index_at(const std::vector<MonitorInfo>& monitors, const std::optional<PhysicalPosition>& at) {
  if (!at) return std::nullopt;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const PhysicalPosition p = monitor_position(monitors[i]);
    if (p.x == at->x && p.y == at->y) return i;
  }
  return std::nullopt;
}

// A NaN from the second clamp (a work area that is not a number) keeps the first clamp's value.
double limited(double value, double limit) {
  const double r = std::min(value, limit);
  return std::isnan(r) || std::isnan(limit) ? value : r;
}

}  // namespace

PhysicalPosition monitor_position(const MonitorInfo& m) { return {m.bounds.x, m.bounds.y}; }

std::vector<MonitorInfo> swap_monitor_first(std::vector<MonitorInfo> monitors,
                                            const std::optional<PhysicalPosition>& position) {
  // With monitors A, B, C and C's position this gives C, B, A. A nonzero index also proves the
  // list is not empty, so monitors[0] exists.
  if (auto i = index_at(monitors, position); i && *i != 0) std::swap(monitors[0], monitors[*i]);
  return monitors;
}

std::vector<MonitorInfo> move_monitor_first(std::vector<MonitorInfo> monitors,
                                            const std::optional<PhysicalPosition>& position) {
  // Rotating the range that ends just after the match puts it in front and shifts the earlier ones
  // by one: A, B, C with C's position gives C, A, B.
  if (auto i = index_at(monitors, position); i && *i != 0)
    std::rotate(monitors.begin(), monitors.begin() + static_cast<std::ptrdiff_t>(*i),
                monitors.begin() + static_cast<std::ptrdiff_t>(*i) + 1);
  return monitors;
}

std::vector<WorkArea> logical_work_areas(const std::vector<MonitorInfo>& monitors) {
  std::vector<WorkArea> out;
  out.reserve(monitors.size());
  for (const MonitorInfo& m : monitors) {
    // The floor keeps a zero or negative scale from dividing by zero or flipping signs. At scale
    // 1.25 a width of 1920 becomes 1536.
    const double s = std::max(m.scale_factor, 0.5);
    out.push_back(
        {m.work_area.x / s, m.work_area.y / s, m.work_area.width / s, m.work_area.height / s, m.scale_factor});
  }
  return out;
}

std::vector<WorkArea> physical_work_areas(const std::vector<MonitorInfo>& monitors) {
  std::vector<WorkArea> out;
  out.reserve(monitors.size());
  for (const MonitorInfo& m : monitors)
    out.push_back({static_cast<double>(m.work_area.x), static_cast<double>(m.work_area.y),
                   static_cast<double>(m.work_area.width), static_cast<double>(m.work_area.height),
                   std::max(m.scale_factor, 0.5)});
  return out;
}

bool bounds_usable(const std::optional<SavedWindowBounds>& b) {
  return b && std::isfinite(b->x) && std::isfinite(b->y) && std::isfinite(b->width) && std::isfinite(b->height);
}

std::optional<size_t> area_containing(const std::vector<WorkArea>& areas, double x, double y) {
  for (size_t i = 0; i < areas.size(); ++i) {
    const WorkArea& a = areas[i];
    // The right and bottom edges are excluded, so a point on a shared border belongs to one
    // monitor: with areas 0 to 1920 and 1920 to 3840, x = 1920 falls in the second. NaN matches
    // none.
    if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return i;
  }
  return std::nullopt;
}

std::optional<WorkArea> area_for_bounds(const std::optional<SavedWindowBounds>& bounds,
                                        const std::vector<WorkArea>& areas) {
  if (areas.empty()) return std::nullopt;
  // Bounds with an infinite or NaN size are rejected whole, even if their position is good.
  if (bounds_usable(bounds))
    if (auto i = area_containing(areas, bounds->x, bounds->y)) return areas[*i];
  return areas.front();
}

WindowRect compute_mixer_window_bounds(const std::optional<SavedWindowBounds>& bounds,
                                       const std::vector<WorkArea>& logical_areas) {
  const WorkArea area = area_for_bounds(bounds, logical_areas).value_or(WorkArea{0, 0, 1280, 720, 1});
  WindowRect want = bounds_usable(bounds) ? WindowRect{bounds->x, bounds->y, bounds->width, bounds->height}
                                          : WindowRect{area.x + 32, area.y + 32, 1100, 560};
  // The fixed range is applied first and the area's limit second, so a small screen wins over the
  // minimum: on a 500 wide area the width ends at 500, not 640.
  double width = std::min(2400.0, std::max(640.0, want.width));
  double height = std::min(1600.0, std::max(210.0, want.height));
  width = limited(width, std::max(320.0, area.width));
  height = limited(height, std::max(240.0, area.height - 48));
  // The inner max keeps the upper limit from falling left of the area when the window does not
  // fit. On a 1280 wide area a width of 1100 allows x up to 164, so a saved 500 becomes 164.
  const double x = std::min(std::max(want.x, area.x), std::max(area.x, area.x + area.width - width - 16));
  const double y = std::min(std::max(want.y, area.y), std::max(area.y, area.y + area.height - height - 48));
  return {x, y, width, height};
}

WindowRect secondary_window_geometry(const std::optional<SavedWindowBounds>& bounds,
                                     const std::optional<WorkArea>& physical_area,
                                     const SecondaryWindowLimits& limits) {
  const WorkArea area = physical_area.value_or(WorkArea{0, 0, 1366, 728, 1});
  // The scale is used as a divisor below, so it is kept finite and at least 0.5; an unusable one
  // counts as 1.
  const double s = std::isfinite(area.scale) ? std::clamp(area.scale, 0.5, 8.0) : 1.0;
  WindowRect want = bounds_usable(bounds) ? WindowRect{bounds->x, bounds->y, bounds->width, bounds->height}
                                          : WindowRect{area.x + 24 * s, area.y + 24 * s, 1280, 760};
  double width = std::min(3000.0, std::max(limits.min_width, want.width));
  double height = std::min(1800.0, std::max(limits.min_height, want.height));
  // Size is logical, so the physical area is divided by the scale before the margins of 16 and 48
  // come off.
  width = limited(width, std::max(320.0, area.width / s - 16));
  height = limited(height, std::max(240.0, area.height / s - 48));
  // Position is physical, so size and margin are multiplied back by the scale. On a 1920 × 1040
  // area at scale 1.5, the default 1280 × 760 shrinks to 1264 × 645.33; (1264 + 16) * 1.5 fills
  // all 1920, so the wanted x of 36 becomes 0.
  const double x = std::min(std::max(want.x, area.x), std::max(area.x, area.x + area.width - (width + 16) * s));
  const double y = std::min(std::max(want.y, area.y), std::max(area.y, area.y + area.height - (height + 48) * s));
  return {x, y, width, height};
}

WindowSize minimum_inner_size(const WindowRect& rect, double min_width, double min_height) {
  // On a 700 wide area at scale 1 the playlist window is limited to 684, so its minimum becomes
  // 684 instead of 760.
  return {std::min(rect.width, min_width), std::min(rect.height, min_height)};
}

}  // namespace vz
