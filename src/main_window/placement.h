// The main window's placement: which monitor it was last on, restored at start-up (maximised on that
// monitor, with sensible restore bounds) and rewritten whenever the window moves to another monitor.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/managed_state.h"
#include "platform/shell/window_host.h"
#include "records/placement_records.h"

namespace vz {

inline constexpr const char* kPlacementFileName = "main-window-monitor-v1.json";

struct PlacementState {
  std::optional<std::filesystem::path> path;
  std::optional<MonitorIdentity> saved;
  bool restored = false;
};

struct MonitorCandidate {
  MonitorIdentity identity;
  Rect work_area;
  double scale_factor = 1.0;
};

struct RestoreBounds {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool operator==(const RestoreBounds&) const = default;
};

// True for a present text that is empty, longer than 1,024 bytes or holds a NUL byte.
bool saved_monitor_text_invalid(const std::optional<std::string>& device_id, const std::optional<std::string>& name);
bool saved_monitor_valid(const SavedMonitor& saved);
bool candidate_usable(const MonitorCandidate& c);
bool monitor_identity_eq(const MonitorIdentity& a, const MonitorIdentity& b);
// The first usable candidate that matches `wanted`, by index.
std::optional<size_t> find_saved_monitor(const std::vector<MonitorCandidate>& candidates,
                                         const MonitorIdentity& wanted);
// The bounds the window gets back when it is un-maximised, on a work area at a scale factor.
RestoreBounds restore_bounds(const Rect& work_area, double scale_factor);

// The identity and candidate of a monitor the shell reports.
MonitorIdentity monitor_identity(const MonitorInfo& m);
MonitorCandidate monitor_candidate(const MonitorInfo& m);

// Reads the placement file: nothing when it is missing, larger than 8,192 bytes, unreadable or invalid.
std::optional<MonitorIdentity> read_saved_placement(const std::filesystem::path& file);
// Writes the file through a temporary sibling; the error text on failure.
Result<void> save_main_window_placement(const std::filesystem::path& file, const MonitorIdentity& monitor);

// Called once by the setup step while "main" is hidden; ends with the window maximised and shown.
// `config_dir` is the configuration folder (none when it cannot be determined).
void restore_main_window_placement(WindowHost& host, ManagedState<PlacementState>* state,
                                   const std::optional<std::filesystem::path>& config_dir);
// Called by the main window's event listener; saves the monitor when it changed.
void remember_main_window_monitor(WindowHost& host, std::string_view label, ManagedState<PlacementState>* state);

}  // namespace vz
