/*
 * Keeps the main window on the monitor it was last on by storing that monitor's identity in a
 * small file. At start-up restore_main_window_placement reads the file, matches it against the
 * connected monitors, sets the bounds, maximises and shows the window, and marks the state as
 * restored. Later calls of remember_main_window_monitor compare the current monitor with the
 * remembered one and rewrite the file on a change. Both share PlacementState under its lock, and
 * nothing is saved until the restore has marked it. Failures here do not stop the start-up; at
 * worst the placement is not kept.
 */
#include "main_window/placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace vz {

namespace {

// Diagnostics of this module go to the logging facade, which has no sink: they are dropped.
void diagnostic_warning(std::string_view /*target*/, const std::string& /*text*/) {}
constexpr std::string_view kLogTarget = "velvicast_studio_lib::main_window_placement";

constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

// Adds in 64 bits, because the right and bottom edges could overflow 32: x 2147483000 with width
// 1000 gives 2147484000, above 2147483647, and is rejected.
bool rect_fits(const Rect& r) {
  return int64_t(r.x) + int64_t(r.width) <= kI32Max && int64_t(r.y) + int64_t(r.height) <= kI32Max;
}

uint32_t clamp_u32(double v) {
  // Written as a negation so that NaN also gives 0; converting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), kI32Max));
}

// Rounds towards minus infinity where plain division rounds towards zero: -3 gives -((3 + 1) / 2)
// = -2, not -1.
int64_t floor_div2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

bool saved_monitor_text_invalid(const std::optional<std::string>& device_id, const std::optional<std::string>& name) {
  // An absent text is acceptable; only a present one is judged.
  auto bad = [](const std::optional<std::string>& t) {
    return t && (t->empty() || t->size() > 1024 || t->find('\0') != std::string::npos);
  };
  return bad(device_id) || bad(name);
}

bool saved_monitor_valid(const SavedMonitor& s) {
  const Rect& b = s.monitor.bounds;
  // A file of another version is treated as invalid, not converted.
  return s.version == 1 && b.width != 0 && b.height != 0 && rect_fits(b) &&
         !saved_monitor_text_invalid(s.monitor.device_id, s.monitor.name);
}

// A zero-sized work area is excluded because restore_bounds relies on at least one pixel each way.
bool candidate_usable(const MonitorCandidate& c) {
  return c.work_area.width != 0 && c.work_area.height != 0 && rect_fits(c.work_area);
}

// Compares exactly, letter case of the device id included, whereas find_saved_monitor ignores that
// case.
bool monitor_identity_eq(const MonitorIdentity& a, const MonitorIdentity& b) {
  return a.device_id == b.device_id && a.name == b.name && a.bounds == b.bounds;
}

std::optional<size_t> find_saved_monitor(const std::vector<MonitorCandidate>& candidates,
                                         const MonitorIdentity& wanted) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (!candidate_usable(c)) continue;
    const MonitorIdentity& id = c.identity;
    bool match = false;
    // The strongest mark that `wanted` has decides alone, with no fallback to a weaker one. An id
    // therefore matches no candidate built by monitor_candidate, which never sets one.
    if (wanted.device_id) {
      match = id.device_id && ascii_iequal(*id.device_id, *wanted.device_id);
    } else if (wanted.name) {
      // A matching name is enough even if the monitor was moved or changed resolution; bounds
      // count only for a candidate without a name. Of two monitors with the same name, the first
      // wins.
      match = !id.device_id && ((id.name && *id.name == *wanted.name) || (!id.name && id.bounds == wanted.bounds));
    } else {
      match = !id.device_id && id.bounds == wanted.bounds;
    }
    if (match) return i;
  }
  return std::nullopt;
}

RestoreBounds restore_bounds(const Rect& wa, double scale) {
  // A scale that is not finite or lies outside 0.5 to 8 is taken as 1.
  const double s = std::isfinite(scale) && scale >= 0.5 && scale <= 8.0 ? scale : 1.0;
  const int64_t ww = wa.width, wh = wa.height;
  // Margins are capped one pixel short of the work area, so a size of at least 1 remains. For
  // 1920x1040 at scale 1 they are 16 and 48, the size is 1280x800, and the offsets are (1920 - 16
  // - 1280) / 2 = 312 and (1040 - 48 - 800) / 2 = 96.
  const int64_t mx = std::min<int64_t>(ww - 1, clamp_u32(std::ceil(16 * s)));
  const int64_t my = std::min<int64_t>(wh - 1, clamp_u32(std::ceil(48 * s)));
  const int64_t w = std::max<int64_t>(1, std::min<int64_t>(ww - mx, clamp_u32(std::round(1280 * s))));
  const int64_t h = std::max<int64_t>(1, std::min<int64_t>(wh - my, clamp_u32(std::round(800 * s))));
  RestoreBounds r;
  r.x = clamp_i32(int64_t(wa.x) + floor_div2(ww - mx - w));
  r.y = clamp_i32(int64_t(wa.y) + floor_div2(wh - my - h));
  r.width = static_cast<uint32_t>(w);
  r.height = static_cast<uint32_t>(h);
  return r;
}

MonitorIdentity monitor_identity(const MonitorInfo& m) {
  MonitorIdentity id;
  // No display-device interface name exists here; a monitor is known by its name and bounds.
  id.name = m.name;
  id.bounds = Rect{m.bounds.x, m.bounds.y, m.bounds.width, m.bounds.height};
  return id;
}

MonitorCandidate monitor_candidate(const MonitorInfo& m) {
  return MonitorCandidate{monitor_identity(m),
                          Rect{m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height}, m.scale_factor};
}

std::optional<MonitorIdentity> read_saved_placement(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit, so that a file of exactly 8192 bytes can be told from a longer
  // one.
  std::string text(8193, '\0');
  in.read(text.data(), 8193);
  // A short file sets the end and fail flags as a matter of course, so only bad() signals a real
  // read error.
  if (in.bad()) return std::nullopt;
  const auto n = static_cast<size_t>(in.gcount());
  if (n >= 8193) return std::nullopt;
  text.resize(n);
  try {
    // Parsing may throw on malformed text; the catch turns that into "nothing saved".
    SavedMonitor saved = read_saved_monitor(text);
    if (!saved_monitor_valid(saved)) return std::nullopt;
    return saved.monitor;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<void> save_main_window_placement(const std::filesystem::path& file, const MonitorIdentity& monitor) {
  const auto dir = file.parent_path();
  if (dir.empty()) return fail("Missing window-state directory");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error(ec.value()));
  const std::string text = serialize_saved_monitor(SavedMonitor{kSavedMonitorVersion, monitor});
  // Placed in the target's own folder because rename cannot cross file systems. mkstemp then
  // writes the real name into this string.
  std::string tmpl = (dir / ".tmpXXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(os_error(errno));
  // Takes the code as an argument, so errno is read before close and unlink can overwrite it.
  auto give_up = [&](int code) -> Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(os_error(code));
  };
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text or be interrupted by a signal; the loop goes on from
    // what was written.
    ssize_t k = ::write(fd, text.data() + done, text.size() - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<size_t>(k);
  }
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file.
  if (::fsync(fd) != 0) return give_up(errno);
  ::close(fd);
  // Replaces the old file in one step: a reader finds either the old or the new text.
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    const int code = errno;
    ::unlink(tmpl.c_str());
    return fail(os_error(code));
  }
  // Syncs the folder so that the rename itself survives a crash; a failure is ignored, as the new
  // file is already in place.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void restore_main_window_placement(WindowHost& host, ManagedState<PlacementState>* state,
                                   const std::optional<std::filesystem::path>& config_dir) {
  const std::string label = "main";
  if (!host.has_window(label)) return;
  std::optional<std::filesystem::path> path;
  std::optional<MonitorIdentity> saved;
  // Without a folder the path stays empty, and remember_main_window_monitor then never saves.
  if (config_dir) {
    path = *config_dir / kPlacementFileName;
    saved = read_saved_placement(*path);
  }
  std::vector<MonitorCandidate> candidates;
  for (const auto& m : host.available_monitors()) candidates.push_back(monitor_candidate(m));
  std::optional<MonitorIdentity> current, primary;
  if (auto c = host.current_monitor(label); c.ok() && c.value()) current = monitor_identity(*c.value());
  if (auto p = host.primary_monitor(); p.ok() && p.value()) primary = monitor_identity(*p.value());

  std::optional<size_t> target;
  // Tried in order of preference: saved, current, primary. Each must match a usable candidate, so
  // a disconnected monitor is passed over.
  for (const auto* wanted : {&saved, &current, &primary}) {
    if (target) break;
    if (*wanted) target = find_saved_monitor(candidates, **wanted);
  }
  // Last resort is the first usable monitor; with none at all, the window is maximised where it
  // stands.
  if (!target)
    for (size_t i = 0; i < candidates.size() && !target; ++i)
      if (candidate_usable(candidates[i])) target = i;

  (void)host.set_size_limits(label, std::nullopt, std::nullopt);
  if (target) {
    // Un-maximised first so that position and size become the restore bounds; maximising
    // afterwards then fills the monitor they lie on.
    const auto& c = candidates[*target];
    const RestoreBounds b = restore_bounds(c.work_area, c.scale_factor);
    (void)host.unmaximize(label);
    (void)host.set_outer_position(label, PhysicalPosition{b.x, b.y});
    (void)host.set_physical_size(label, PhysicalSize{b.width, b.height});
  }
  if (Result<void> s = host.maximize(label); !s.ok())
    diagnostic_warning(kLogTarget, "Could not maximize main window: " + s.error_text());
  // The guard must end with this block, since the closing call to remember_main_window_monitor
  // locks again. `saved` is what the file held, not the chosen target, so that call rewrites the
  // file if the window ended up elsewhere.
  if (state) {
    auto guard = state->lock();
    if (!guard.poisoned()) {
      guard->path = path;
      guard->saved = saved;
      guard->restored = true;
    }
  }
  if (Result<void> s = host.show(label); !s.ok())
    diagnostic_warning(kLogTarget, "Could not show main window: " + s.error_text());
  remember_main_window_monitor(host, label, state);
}

void remember_main_window_monitor(WindowHost& host, std::string_view label, ManagedState<PlacementState>* state) {
  if (label != "main") return;
  auto minimized = host.is_minimized(label);
  // A minimised window, or a failed query, leaves the remembered monitor as it is.
  if (!minimized.ok() || minimized.value()) return;
  if (!state || state->poisoned()) return;
  auto guard = state->lock();
  // Before the restore has run, an early window event must not overwrite the file with the monitor
  // the window happened to start on.
  if (guard.poisoned() || !guard->restored || !guard->path) return;
  auto current = host.current_monitor(label);
  if (!current.ok() || !current.value()) return;
  const MonitorIdentity id = monitor_identity(*current.value());
  // Spares the disk write when the window is still on the same monitor.
  if (guard->saved && monitor_identity_eq(*guard->saved, id)) return;
  // On failure guard->saved keeps its old value, so the next call tries again.
  if (auto saved = save_main_window_placement(*guard->path, id); !saved) {
    diagnostic_warning(kLogTarget, "Could not save main-window monitor: " + saved.error_text());
    return;
  }
  guard->saved = id;
}

}  // namespace vz
