/*
 * Answers whether a secondary window is open, reads or sets its topmost flag, closes it, or passes
 * focus from it to the main window. The functions keep no state: each checks the caller's label
 * first and then asks the host, so a refused caller gets the same answer whether or not the window
 * exists.
 */
#include "main_window/secondary_windows.h"

namespace vz {

namespace {

bool caller_allowed(std::string_view caller, const SecondaryWindowKind& kind) {
  return caller == "main" || caller == kind.label;
}

}  // namespace

Result<bool> secondary_window_exists(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind) {
  if (!caller_allowed(caller, kind)) return Result<bool>::error(kWindowNotAllowedText);
  return Result<bool>(host != nullptr && host->has_window(kind.label));
}

Result<bool> secondary_window_topmost(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind,
                                      std::optional<bool> enabled) {
  if (!caller_allowed(caller, kind)) return Result<bool>::error(kWindowNotAllowedText);
  if (host == nullptr || !host->has_window(kind.label)) return Result<bool>::error(kind.closed_text);
  if (enabled) {
    // A failed set returns before the read, so a successful answer comes from the host and not
    // from the requested value.
    if (Result<void> s = host->set_always_on_top(kind.label, *enabled); !s.ok())
      return Result<bool>::error(s.error_text());
  }
  return host->is_always_on_top(kind.label);
}

Result<void> secondary_window_close(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind) {
  if (!caller_allowed(caller, kind)) return Result<void>::error(kWindowNotAllowedText);
  if (host == nullptr || !host->has_window(kind.label)) return Result<void>();
  return host->destroy(kind.label);
}

Result<void> focus_main_from_secondary(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind) {
  if (caller != "main" || kind.main_closed_text == nullptr) return Result<void>::error(kWindowNotAllowedText);
  if (host == nullptr || !host->has_window("main")) return Result<void>::error(kind.main_closed_text);
  if (Result<void> s = host->unminimize("main"); !s.ok()) return s;
  if (Result<void> s = host->show("main"); !s.ok()) return s;
  const bool secondary_open = host->has_window(kind.label);
  if (secondary_open) {
    // "main" is already shown at this point; a failed hide returns without trying the focus.
    if (Result<void> s = host->hide(kind.label); !s.ok()) return s;
  }
  Result<void> focused = host->set_focus("main");
  if (focused.ok()) return focused;
  // The host is asked again instead of trusting secondary_open. Results of the restoring calls are
  // dropped so that the caller gets the focus error that led here.
  if (host->has_window(kind.label)) {
    (void)host->show(kind.label);
    if (kind.focus_again_on_failure) (void)host->set_focus(kind.label);
  }
  return focused;
}

}  // namespace vz
