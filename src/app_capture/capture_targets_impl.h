// The template part of capture_targets.h.
#pragma once
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "records/text_helpers.h"

namespace vz {

// Turns window candidates into the list offered for capture, one target per pid, with the cheap
// checks first and the process inspection last. The limit counts in enumeration order, before the
// sort.
template <class Inspect>
std::vector<ProcessTarget> collect_capture_targets(const std::vector<WindowCandidate>& windows,
                                                   const std::vector<uint32_t>& excluded, Inspect&& inspect) {
  std::vector<ProcessTarget> list;
  std::unordered_set<uint32_t> listed;
  const std::unordered_set<uint32_t> skip(excluded.begin(), excluded.end());
  for (const WindowCandidate& w : windows) {
    if (list.size() >= kMaxCaptureTargets) break;
    if (!w.visible || w.pid == 0 || skip.count(w.pid) || listed.count(w.pid)) continue;
    std::string title = clean_window_title(w.title);
    if (title.empty()) continue;
    std::optional<ProcessTarget> t = inspect(w.pid);
    if (!t) continue;
    // Marked only once accepted, so an untitled window does not keep out a later titled one of the
    // same process.
    listed.insert(w.pid);
    t->pid = w.pid;
    t->windowTitle = std::move(title);
    list.push_back(std::move(*t));
  }
  std::stable_sort(list.begin(), list.end(), compare_capture_targets);
  return list;
}

}  // namespace vz
