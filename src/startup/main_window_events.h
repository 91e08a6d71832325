// The page-load hook with the web-view policy, and the main window's event listener with its
// held-back close request.
#pragma once
#include <string>

#include "platform/core/managed_state.h"
#include "main_window/placement.h"
#include "platform/shell/shell.h"

namespace vz {

inline constexpr const char* kCloseRequestedEvent = "studio-close-requested";

// The browser-UI features every web view runs without.
WebViewPolicy studio_webview_policy();
void on_page_load(GtkShell& shell, const std::string& label, const PageLoadEvent& event);

void on_main_window_event(WindowHost& host, ManagedState<PlacementState>* placement, const std::string& label,
                          WindowEvent& event);

}  // namespace vz
