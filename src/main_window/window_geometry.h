// Where a secondary window (mixer, database, playlist) opens: the monitors' work areas in the units each
// window saves, the monitor the saved bounds fall on, and the window's rectangle and minimum size.
// Pure functions: the openers feed them the shell's monitor list, tests feed them made-up lists.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/shell/window_host.h"

namespace vz {

// A monitor's work area and scale factor. Whether x, y, width and height are logical or physical depends on
// the function that made it (logical_work_areas, physical_work_areas).
struct WorkArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
  bool operator==(const WorkArea&) const = default;
};

// Bounds as a window's page saved them (the openers' `bounds` argument).
struct SavedWindowBounds {
  double x = 0, y = 0, width = 0, height = 0;
};

struct WindowRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowSize {
  double width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The list with the first monitor at `position` (the primary monitor's position) swapped with the first
// entry; unchanged without a position or a match.
std::vector<MonitorInfo> swap_monitor_first(std::vector<MonitorInfo> monitors,
                                            const std::optional<PhysicalPosition>& position);
// The list with the first monitor at `position` (the window's current monitor) moved to the front, the
// others keeping their order; unchanged without a position or a match.
std::vector<MonitorInfo> move_monitor_first(std::vector<MonitorInfo> monitors,
                                            const std::optional<PhysicalPosition>& position);
// Where a monitor starts (the top-left corner of its whole area, physical pixels).
PhysicalPosition monitor_position(const MonitorInfo& m);

// Work areas in logical units: physical pixels divided by max(scale, 0.5); `scale` keeps the shell's factor.
std::vector<WorkArea> logical_work_areas(const std::vector<MonitorInfo>& monitors);
// Work areas in physical pixels with the scale factor floored at 0.5.
std::vector<WorkArea> physical_work_areas(const std::vector<MonitorInfo>& monitors);

// True when all four values are finite.
bool bounds_usable(const std::optional<SavedWindowBounds>& bounds);
// The first area whose [x, x + width) × [y, y + height) holds the point.
std::optional<size_t> area_containing(const std::vector<WorkArea>& areas, double x, double y);
// The area holding usable bounds' position, else the first area; none without areas.
std::optional<WorkArea> area_for_bounds(const std::optional<SavedWindowBounds>& bounds,
                                        const std::vector<WorkArea>& areas);

// The mixer window: everything in logical units. Without a monitor the area is 0, 0, 1280 × 720; without
// usable bounds the window is 1100 × 560 at the area's origin + 32.
WindowRect compute_mixer_window_bounds(const std::optional<SavedWindowBounds>& bounds,
                                       const std::vector<WorkArea>& logical_areas);
inline constexpr double kMixerWindowMinWidth = 640;
inline constexpr double kMixerWindowMinHeight = 210;

// The database and playlist windows: position in physical pixels, size in logical units, on one physical
// work area (none: 0, 0, 1366 × 728 at scale 1). Only the smallest width differs between the two.
struct SecondaryWindowLimits {
  double min_width = 720;
  double min_height = 420;
};
inline constexpr SecondaryWindowLimits kDatabaseWindowLimits{720, 420};
inline constexpr SecondaryWindowLimits kPlaylistWindowLimits{760, 420};
WindowRect secondary_window_geometry(const std::optional<SavedWindowBounds>& bounds,
                                     const std::optional<WorkArea>& physical_area, const SecondaryWindowLimits& limits);

// The window's minimum inner size: the smallest size, lowered to the computed size where that is smaller.
WindowSize minimum_inner_size(const WindowRect& rect, double min_width, double min_height);

}  // namespace vz
