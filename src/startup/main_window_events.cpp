#include "startup/main_window_events.h"

namespace vz {

namespace {
// The logging facade has no sink: diagnostics of the policy are dropped.
void policy_warning(const std::string&) {}
}  // namespace

WebViewPolicy studio_webview_policy() { return WebViewPolicy{false, false, false}; }

void on_page_load(GtkShell& shell, const std::string& label, const PageLoadEvent&) {
  if (Result<void> s = shell.apply_webview_policy(label, studio_webview_policy()); !s.ok())
    policy_warning("Could not apply WebView browser UI policy: " + s.error_text());
}

void on_main_window_event(WindowHost& host, ManagedState<PlacementState>* placement, const std::string& label,
                          WindowEvent& event) {
  // The mixer and database windows' pages close them through their close commands, so their own close is held
  // back.
  if ((label == "mixer" || label == "database") && event.kind == WindowEventKind::CloseRequested) {
    if (event.prevent_close) event.prevent_close();
    return;
  }
  if (label != "main") return;
  const bool remember = event.kind == WindowEventKind::Resized || event.kind == WindowEventKind::Moved ||
                        event.kind == WindowEventKind::CloseRequested ||
                        event.kind == WindowEventKind::ScaleFactorChanged ||
                        (event.kind == WindowEventKind::Focused && !event.focused);
  if (remember) remember_main_window_monitor(host, label, placement);
  if (event.kind == WindowEventKind::CloseRequested) {
    if (event.prevent_close) event.prevent_close();
    (void)host.emit(label, kCloseRequestedEvent, "null");
  }
}

}  // namespace vz
