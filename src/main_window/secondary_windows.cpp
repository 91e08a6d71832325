#include "main_window/secondary_windows.h"

namespace vz {

namespace {

bool caller_allowed(std::string_view caller, const SecondaryWindowKind& kind) {
  return caller == "main" || caller == kind.label;
}

}  // namespace

Outcome<bool> secondary_window_exists(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind) {
  if (!caller_allowed(caller, kind)) return Outcome<bool>::failure(kWindowNotAllowedText);
  return Outcome<bool>::success(host != nullptr && host->has_window(kind.label));
}

Outcome<bool> secondary_window_topmost(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind,
                                       std::optional<bool> enabled) {
  if (!caller_allowed(caller, kind)) return Outcome<bool>::failure(kWindowNotAllowedText);
  if (host == nullptr || !host->has_window(kind.label)) return Outcome<bool>::failure(kind.closed_text);
  if (enabled) {
    if (Status s = host->set_always_on_top(kind.label, *enabled); !s.ok()) return Outcome<bool>::failure(s.error());
  }
  return host->is_always_on_top(kind.label);
}

Status secondary_window_close(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind) {
  if (!caller_allowed(caller, kind)) return Status::failure(kWindowNotAllowedText);
  if (host == nullptr || !host->has_window(kind.label)) return ok_status();
  return host->destroy(kind.label);
}

Status focus_main_from_secondary(WindowHost* host, std::string_view caller, const SecondaryWindowKind& kind) {
  if (caller != "main" || kind.main_closed_text == nullptr) return Status::failure(kWindowNotAllowedText);
  if (host == nullptr || !host->has_window("main")) return Status::failure(kind.main_closed_text);
  if (Status s = host->unminimize("main"); !s.ok()) return s;
  if (Status s = host->show("main"); !s.ok()) return s;
  const bool secondary_open = host->has_window(kind.label);
  if (secondary_open) {
    if (Status s = host->hide(kind.label); !s.ok()) return s;
  }
  Status focused = host->set_focus("main");
  if (focused.ok()) return focused;
  if (host->has_window(kind.label)) {
    (void)host->show(kind.label);
    if (kind.focus_again_on_failure) (void)host->set_focus(kind.label);
  }
  return focused;
}

}  // namespace vz
