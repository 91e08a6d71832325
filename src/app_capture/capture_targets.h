// Applications that a caller can capture: the list of processes with a visible titled top-level window
// (never the studio or the processes it descends from), the inspection of one process, the process-tree
// snapshot and the relation checks that keep the studio from capturing itself and two callers from
// capturing related process trees. Every failure is a CaptureError (target_unavailable or
// target_changed); texts marked with a code end with " (0x" + 8 hex digits + ")".
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/processes/processes.h"
#include "records/mixer_records.h"

namespace vz {

inline constexpr size_t kMaxSnapshotProcesses = 16384;
inline constexpr size_t kMaxCaptureTargets = 512;
inline constexpr size_t kMaxAncestorSteps = 64;
inline constexpr size_t kMaxTitleUnits = 1024;  // UTF-16 units of the title buffer, its terminator included

template <class T>
using CaptureOutcome = std::variant<T, CaptureError>;

template <class T>
bool failed(const CaptureOutcome<T>& o) {
  return std::holds_alternative<CaptureError>(o);
}
template <class T>
CaptureError& error_of(CaptureOutcome<T>& o) {
  return std::get<CaptureError>(o);
}

// A system error as a code of the 0x8007xxxx form (its low 16 bits after 0x8007).
uint32_t system_error_code(int error);
// The text with " (0x" + the code in eight upper-case hex digits + ")".
std::string with_error_code(std::string text, uint32_t code);

struct InspectedProcess {
  processes::ProcessHandle handle;
  uint64_t creationTime = 0;
  std::string executableName;
};

CaptureOutcome<InspectedProcess> inspect_process(uint32_t pid);
CaptureOutcome<processes::ParentMap> snapshot_process_tree();
// Same creation time and the same executable name, ASCII letters compared without case.
bool target_matches_process(const ProcessTarget& target, const InspectedProcess& process);
// Whether A and B are the same process or one descends from the other.
CaptureOutcome<bool> targets_share_tree(const ProcessTarget& a, const ProcessTarget& b);
CaptureOutcome<bool> is_tree_ancestor(const processes::ParentMap& snapshot, uint32_t ancestor_pid,
                                      uint64_t ancestor_created, uint32_t descendant_pid, uint64_t descendant_created);
// Whether `pid` is the process (pid, created) or one of its descendants, by its current parent chain
// (at most 64 steps). A chain that cannot be read answers no.
bool process_in_tree(uint32_t pid, uint32_t root_pid, uint64_t root_created);

// The body of caller_capture_targets: the sorted list or the failure text.
CaptureOutcome<std::vector<ProcessTarget>> list_capture_targets();

// One window as the listing sees it; exposed for the listing's own tests.
struct WindowCandidate {
  uint32_t pid = 0;
  bool visible = false;
  std::string title;
};
// Builds the list from windows in enumeration order: skips hidden, untitled, excluded and already listed
// ones and those whose process cannot be inspected (`inspect` answers the target or nothing), keeps 512
// at most, then sorts.
template <class Inspect>
std::vector<ProcessTarget> collect_capture_targets(const std::vector<WindowCandidate>& windows,
                                                   const std::vector<uint32_t>& excluded, Inspect&& inspect);

// Cleans a title: invalid UTF-8 becomes U+FFFD, cut to what 1,023 UTF-16 units hold.
std::string clean_window_title(const std::string& raw);

}  // namespace vz

#include "app_capture/capture_targets_impl.h"
