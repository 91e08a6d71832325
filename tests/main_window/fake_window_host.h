// A window host that records every request and answers from a small scripted model.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/shell/window_host.h"

namespace vz::test {

// Requests that change something go through `rec`, which logs them and then decides whether they
// fail. Queries answer from the public fields or with fixed values and are not logged, except
// `is_always_on_top`. Tests compare `calls` with exact lists, so logging another query would break
// them.
class FakeWindowHost final : public WindowHost {
 public:
  std::vector<std::string> calls;  // "show main", "set_outer_position main 13 -2", …
  // Holds bare method names without a label, so a failure applies to every window. It works for
  // all requests made through `rec` and for the queries that look it up themselves; the other
  // queries ignore it.
  std::set<std::string> failing;   // operation names that fail with "<op> failed"
  // The main window exists from the start. A test that needs it gone replaces the whole set.
  std::set<std::string> windows{"main"};
  std::map<std::string, bool> on_top;
  // One flag for all labels. `unminimize` does not clear it, so a window stays minimised until the
  // test changes this field.
  bool minimized = false;
  std::vector<MonitorInfo> monitors;
  std::vector<WindowSpec> created;  // every window asked for, in order
  std::optional<MonitorInfo> current, primary;

  bool has_window(std::string_view l) override { return windows.count(std::string(l)) != 0; }
  std::vector<std::string> window_labels() override { return {windows.begin(), windows.end()}; }
  // A failed creation is logged in `calls` but leaves no trace in `created` or `windows`, so
  // `has_window` stays false for it.
  Result<void> create_window(const WindowSpec& s) override {
    Result<void> r = rec("create_window " + s.label, "create_window");
    if (r.ok()) {
      created.push_back(s);
      windows.insert(s.label);
    }
    return r;
  }
  Result<void> show(std::string_view l) override { return rec("show " + std::string(l), "show"); }
  Result<void> hide(std::string_view l) override { return rec("hide " + std::string(l), "hide"); }
  Result<void> set_focus(std::string_view l) override { return rec("set_focus " + std::string(l), "set_focus"); }
  Result<void> unminimize(std::string_view l) override { return rec("unminimize " + std::string(l), "unminimize"); }
  // Only logged: the label stays in `windows`. `destroy` is the call that removes it.
  Result<void> close(std::string_view l) override { return rec("close " + std::string(l), "close"); }
  Result<void> destroy(std::string_view l) override {
    Result<void> r = rec("destroy " + std::string(l), "destroy");
    // Removed only on success, which lets a test use `has_window` to see whether a cleanup really
    // took place.
    if (r.ok()) windows.erase(std::string(l));
    return r;
  }
  Result<void> maximize(std::string_view l) override { return rec("maximize " + std::string(l), "maximize"); }
  Result<void> unmaximize(std::string_view l) override { return rec("unmaximize " + std::string(l), "unmaximize"); }
  Result<bool> is_maximized(std::string_view) override { return Result<bool>(false); }
  Result<bool> is_minimized(std::string_view) override {
    if (failing.count("is_minimized")) return Result<bool>::error("is_minimized failed");
    return Result<bool>(minimized);
  }
  Result<bool> is_visible(std::string_view) override { return Result<bool>(true); }
  Result<void> set_always_on_top(std::string_view l, bool on) override {
    Result<void> s = rec("set_always_on_top " + std::string(l) + (on ? " 1" : " 0"), "set_always_on_top");
    if (s.ok()) on_top[std::string(l)] = on;
    return s;
  }
  // Logged before the failure check, like a request. A label that was never set reads as false,
  // because the map lookup adds a false entry for it.
  Result<bool> is_always_on_top(std::string_view l) override {
    calls.push_back("is_always_on_top " + std::string(l));
    if (failing.count("is_always_on_top")) return Result<bool>::error("is_always_on_top failed");
    return Result<bool>(on_top[std::string(l)]);
  }
  Result<void> set_outer_position(std::string_view l, PhysicalPosition p) override {
    return rec("set_outer_position " + std::string(l) + " " + std::to_string(p.x) + " " + std::to_string(p.y),
               "set_outer_position");
  }
  Result<void> set_logical_size(std::string_view l, double w, double h) override {
    char buf[64];
    // %g drops trailing zeros, so 1280.0 is logged as 1280 and expected strings stay short;
    // `std::to_string` would give 1280.000000.
    std::snprintf(buf, sizeof buf, " %g %g", w, h);
    return rec("set_logical_size " + std::string(l) + buf, "set_logical_size");
  }
  Result<void> set_physical_size(std::string_view l, PhysicalSize s) override {
    return rec("set_physical_size " + std::string(l) + " " + std::to_string(s.width) + " " + std::to_string(s.height),
               "set_physical_size");
  }
  // The limits themselves are not logged, so a test can see that the call was made but not with
  // which values.
  Result<void> set_size_limits(std::string_view l, std::optional<PhysicalSize>, std::optional<PhysicalSize>) override {
    return rec("set_size_limits " + std::string(l), "set_size_limits");
  }
  Result<PhysicalPosition> outer_position(std::string_view) override {
    return Result<PhysicalPosition>(PhysicalPosition{});
  }
  Result<PhysicalPosition> inner_position(std::string_view) override {
    return Result<PhysicalPosition>(PhysicalPosition{});
  }
  Result<PhysicalSize> inner_size(std::string_view) override { return Result<PhysicalSize>(PhysicalSize{}); }
  Result<PhysicalSize> outer_size(std::string_view) override { return Result<PhysicalSize>(PhysicalSize{}); }
  Result<double> scale_factor(std::string_view) override { return Result<double>(1.0); }
  Result<std::string> title(std::string_view) override { return Result<std::string>("t"); }
  std::vector<MonitorInfo> available_monitors() override { return monitors; }
  // There are two ways to have no monitor: an error when the name is in `failing`, or success with
  // an empty optional when `current` is unset. Callers treat them differently, so tests need both.
  Result<std::optional<MonitorInfo>> current_monitor(std::string_view) override {
    if (failing.count("current_monitor")) return Result<std::optional<MonitorInfo>>::error("current_monitor failed");
    return Result<std::optional<MonitorInfo>>(current);
  }
  Result<std::optional<MonitorInfo>> primary_monitor() override {
    if (failing.count("primary_monitor")) return Result<std::optional<MonitorInfo>>::error("primary_monitor failed");
    return Result<std::optional<MonitorInfo>>(primary);
  }
  // The fourth argument is left out of the log.
  Result<void> emit(std::string_view l, std::string_view e, std::string_view p, std::string_view) override {
    return rec("emit " + std::string(l) + " " + std::string(e) + " " + std::string(p), "emit");
  }

 private:
  Result<void> rec(std::string call, const char* op) {
    // Logged before the failure check, so a request that fails still shows up in `calls`, in its
    // place in the order.
    calls.push_back(std::move(call));
    if (failing.count(op)) return Result<void>::error(std::string(op) + " failed");
    return Result<void>();
  }
};

// The work area is given separately from the full bounds, so a test can leave room for a taskbar
// or make it empty. With the default scale of 1.0, logical and physical numbers are equal.
inline MonitorInfo monitor(std::optional<std::string> name, PixelRect bounds, PixelRect work, double scale = 1.0) {
  return MonitorInfo{std::move(name), bounds, work, scale};
}

}  // namespace vz::test
