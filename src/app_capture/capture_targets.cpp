/*
 * Decides which applications can be captured and how two processes are related. A process is
 * identified by its pid together with its creation time, since pids are reused; parent chains are
 * climbed with that pair and with the rule that a parent cannot be younger than its child.
 * targets_share_tree and list_capture_targets climb a parent snapshot, checking creation times as
 * they go, while process_in_tree reads each step live. Errors of the system layer are turned into
 * a CaptureError with a text for the user.
 */
#include "app_capture/capture_targets.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "platform/desktop_windows/desktop_windows.h"
#include "platform/process_loopback/process_loopback.h"

namespace vz {

namespace {

CaptureError unavailable(std::string text) { return {CaptureErrorCode::TargetUnavailable, std::move(text)}; }
CaptureError changed(std::string text) { return {CaptureErrorCode::TargetChanged, std::move(text)}; }

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97); other bytes, such as those of
// Cyrillic names in UTF-8, must match exactly.
bool ascii_iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One UTF-8 character at s[i]: its scalar value and length, or none when malformed.
bool decode_utf8(const std::string& s, size_t i, uint32_t& cp, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    len = 1;
    return true;
  }
  size_t n = 0;
  // The smallest value this length may encode; it rejects overlong forms, such as C0 80, which
  // decodes to 0, below 0x80.
  uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: D0 96 starts as 0x10, then 0x10 << 6 | 0x16 = 0x416.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  len = n;
  return true;
}

}  // namespace

// ESRCH, 3 on Linux, becomes 0x80070003.
uint32_t system_error_code(int error) { return 0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu); }

std::string with_error_code(std::string text, uint32_t code) {
  char buf[24];
  std::snprintf(buf, sizeof buf, " (0x%08X)", code);
  return text + buf;
}

std::string clean_window_title(const std::string& raw) {
  std::string out;
  size_t units = 0;
  for (size_t i = 0; i < raw.size();) {
    uint32_t cp = 0;
    size_t len = 0;
    const bool ok = decode_utf8(raw, i, cp, len);
    // One bad byte becomes one U+FFFD and the scan moves on by that byte, so E2 82 41 gives two
    // replacement characters and then A.
    if (!ok) {
      cp = 0xFFFD;
      len = 1;
    }
    const size_t u = cp >= 0x10000 ? 2 : 1;
    // Stops before a character that does not fit whole: at 1,022 units a two-unit character would
    // make 1,024, over the limit of 1,023.
    if (units + u > kMaxTitleUnits - 1) break;
    units += u;
    if (ok)
      out.append(raw, i, len);
    else
      out += "\xEF\xBF\xBD";
    i += len;
  }
  return out;
}

namespace {

CaptureOutcome<InspectedProcess> inspect_with(uint32_t pid, bool image) {
  auto r = image ? processes::inspect(pid) : processes::inspect_times(pid);
  if (auto* e = std::get_if<processes::InspectError>(&r)) {
    switch (e->step) {
      case processes::InspectStep::Open:
        return unavailable(with_error_code("Приложение закрыто или недоступно", system_error_code(e->error)));
      case processes::InspectStep::Ended:
        return unavailable("Выбранное приложение уже закрыто");
      case processes::InspectStep::Times:
        return unavailable(with_error_code("Не удалось проверить выбранный процесс", system_error_code(e->error)));
      case processes::InspectStep::Image:
        return unavailable(with_error_code("Не удалось проверить имя приложения", system_error_code(e->error)));
    }
  }
  auto& info = std::get<processes::ProcessInfo>(r);
  return InspectedProcess{std::move(info.handle), info.creation_time, std::move(info.executable_name)};
}

// A parent in a chain: only its creation time counts, so its image is not read.
CaptureOutcome<InspectedProcess> inspect_parent(uint32_t pid) { return inspect_with(pid, false); }

}  // namespace

CaptureOutcome<InspectedProcess> inspect_process(uint32_t pid) { return inspect_with(pid, true); }

CaptureOutcome<processes::ParentMap> snapshot_process_tree() {
  auto r = processes::snapshot_parents(kMaxSnapshotProcesses);
  if (auto* e = std::get_if<processes::SnapshotError>(&r)) {
    switch (e->step) {
      case processes::SnapshotStep::Open:
        return unavailable(
            with_error_code("Не удалось проверить защиту от захвата самой студии", system_error_code(e->error)));
      case processes::SnapshotStep::First:
        return unavailable(
            with_error_code("Не удалось проверить дерево процессов студии", system_error_code(e->error)));
      case processes::SnapshotStep::Midway:
        return unavailable(with_error_code("Не удалось дочитать дерево процессов студии", system_error_code(e->error)));
      case processes::SnapshotStep::TooMany:
        return unavailable("Слишком большой список процессов для безопасной проверки источника");
    }
  }
  return std::move(std::get<processes::ParentMap>(r));
}

bool target_matches_process(const ProcessTarget& target, const InspectedProcess& process) {
  return target.creationTime == process.creationTime && ascii_iequal(target.executableName, process.executableName);
}

CaptureOutcome<bool> is_tree_ancestor(const processes::ParentMap& snapshot, uint32_t ancestor_pid,
                                      uint64_t ancestor_created, uint32_t descendant_pid, uint64_t descendant_created) {
  // A descendant cannot be older than its ancestor, so no climb is needed.
  if (descendant_created < ancestor_created) return false;
  uint32_t current = descendant_pid;
  uint64_t created = descendant_created;
  std::unordered_set<uint32_t> visited;
  for (size_t steps = 0;;) {
    // Lets at most 64 processes of the chain be compared; a longer one is an error, not a no, so
    // the caller cannot take it for unrelated.
    if (steps > kMaxAncestorSteps - 1) return changed("Не удалось проверить независимость деревьев приложений");
    // The pid finds the match and the creation time confirms it; a different time means the number
    // belongs to another process.
    if (current == ancestor_pid) return created == ancestor_created;
    if (!visited.insert(current).second) return changed("Не удалось проверить независимость деревьев приложений");
    const auto it = snapshot.find(current);
    // A pid missing from the snapshot leaves the relation unknown, so it is an error and not a no.
    if (it == snapshot.end()) return changed("Дерево выбранных приложений изменилось; обновите список");
    ++steps;
    const uint32_t parent = it->second;
    if (parent == 0) return false;
    auto p = inspect_parent(parent);
    if (failed(p)) return error_of(p);
    const uint64_t parent_created = std::get<InspectedProcess>(p).creationTime;
    // A parent younger than its child got its pid after the real parent ended, so the chain can no
    // longer be followed.
    if (parent_created > created)
      return changed("Родительский процесс был перезапущен; нельзя надёжно разделить источники звонков");
    // Parents further up can only be older still, so the ancestor cannot appear there.
    if (parent_created < ancestor_created) return false;
    current = parent;
    created = parent_created;
  }
}

CaptureOutcome<bool> targets_share_tree(const ProcessTarget& a, const ProcessTarget& b) {
  auto pa = inspect_process(a.pid);
  if (failed(pa)) return error_of(pa);
  auto pb = inspect_process(b.pid);
  if (failed(pb)) return error_of(pb);
  if (!target_matches_process(a, std::get<InspectedProcess>(pa)) ||
      !target_matches_process(b, std::get<InspectedProcess>(pb)))
    return changed("Приложение перезапущено; обновите список источников");
  auto snap = snapshot_process_tree();
  if (failed(snap)) return error_of(snap);
  const auto& tree = std::get<processes::ParentMap>(snap);
  // Only an older process can be the ancestor. With equal times both directions can be tried; the
  // same process on both sides answers yes at the first step of the first try.
  if (b.creationTime >= a.creationTime) {
    auto r = is_tree_ancestor(tree, a.pid, a.creationTime, b.pid, b.creationTime);
    // A failure or a yes is final; only a no goes on to the other direction.
    if (failed(r) || std::get<bool>(r)) return r;
  }
  if (a.creationTime >= b.creationTime) return is_tree_ancestor(tree, b.pid, b.creationTime, a.pid, a.creationTime);
  return false;
}

bool process_in_tree(uint32_t pid, uint32_t root_pid, uint64_t root_created) {
  uint32_t current = pid;
  // Looks at up to 65 processes, the first and 64 parents; the bound also ends a chain that loops.
  for (size_t steps = 0; steps <= kMaxAncestorSteps; ++steps) {
    const auto facts = processes::read_facts(current);
    if (!facts) return false;
    if (current == root_pid) return facts->creation_time == root_created;
    if (facts->creation_time < root_created || facts->parent == 0) return false;
    current = facts->parent;
  }
  return false;
}

CaptureOutcome<std::vector<ProcessTarget>> list_capture_targets() {
  std::vector<uint32_t> excluded;
  {
    auto snap = snapshot_process_tree();
    if (failed(snap)) return error_of(snap);
    const auto& tree = std::get<processes::ParentMap>(snap);
    const uint32_t own = processes::own_pid();
    // Without its own entry the climb below would find no parents to exclude, so the whole listing
    // fails instead.
    if (!tree.count(own)) return unavailable("Не удалось проверить процесс студии; обновите список приложений");
    auto self = inspect_process(own);
    if (failed(self)) return error_of(self);
    excluded.push_back(own);
    uint32_t current = own;
    uint64_t created = std::get<InspectedProcess>(self).creationTime;
    for (size_t step = 0; step < kMaxAncestorSteps; ++step) {
      const auto it = tree.find(current);
      if (it == tree.end() || it->second == 0) break;
      const uint32_t parent = it->second;
      // Here a repeated, unreadable or younger parent just ends the climb, unlike in
      // is_tree_ancestor, where it is an error; the ancestors found so far stay excluded.
      if (std::find(excluded.begin(), excluded.end(), parent) != excluded.end()) break;
      auto p = inspect_parent(parent);
      if (failed(p)) break;
      const uint64_t parent_created = std::get<InspectedProcess>(p).creationTime;
      if (parent_created > created) break;
      excluded.push_back(parent);
      current = parent;
      created = parent_created;
    }
  }
  std::vector<WindowCandidate> windows;
  const desktop_windows::Listing listing = desktop_windows::list_top_level_windows();
  if (listing.error != 0)
    return unavailable(with_error_code("Не удалось прочитать список окон", system_error_code(listing.error)));
  for (const auto& w : listing.windows) windows.push_back({w.pid, w.visible, w.title});
  // Applications with sound but no window the X server knows (Wayland clients, no display): named by the
  // sound server's application name.
  for (const auto& p : process_loopback::playing_processes()) windows.push_back({p.pid, true, p.application_name});
  // Windows were added before the playing processes, and the first usable entry of a pid wins, so
  // a window title is preferred to the sound server's name.
  return collect_capture_targets(windows, excluded, [](uint32_t pid) -> std::optional<ProcessTarget> {
    auto p = inspect_process(pid);
    if (failed(p)) return std::nullopt;
    auto& info = std::get<InspectedProcess>(p);
    return ProcessTarget{pid, info.creationTime, info.executableName, {}};
  });
}

}  // namespace vz
