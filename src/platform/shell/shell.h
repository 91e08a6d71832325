// The desktop window shell on GTK 3 and WebKitGTK: windows by label, one shared web context with
// persistent storage, the local origin "vlvc://localhost" serving the embedded assets, the IPC bridge
// (script message handler with reply, and a byte channel on the local origin for whole files), events
// between windows, held-back close, window operations.
// Create one GtkShell, give it its hooks, then run() it; run() never returns.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/acl.h"
#include "platform/shell/assets.h"
#include "platform/shell/window_host.h"

namespace vz {

inline constexpr std::string_view kLocalScheme = "vlvc";
inline constexpr std::string_view kLocalOrigin = "vlvc://localhost";
// The path under the local origin where the pages post program commands whose arguments or answer are
// whole files (the byte channel: see ui/src/platform/shell.ts).
inline constexpr std::string_view kInvokePath = "/.vlvc-invoke/";
// The path under the local origin from which a page reads the payload of a large event sent to it (each
// once, only the page of the window it was sent to).
inline constexpr std::string_view kEventPath = "/.vlvc-event/";

// True when `uri` belongs to the shell's local origin.
bool is_local_origin(std::string_view uri);

enum class WindowEventKind {
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  Focused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  bool focused = false;       // Focused
  double scale_factor = 1.0;  // ScaleFactorChanged
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized, ScaleFactorChanged
  // CloseRequested: call to keep the window open.
  std::function<void()> prevent_close;
};

struct PageLoadEvent {
  std::string url;
  bool finished = false;  // false: the navigation started
};

// The browser-UI features of one web view that the page-load hook switches.
struct WebViewPolicy {
  bool context_menus = true;
  bool dev_tools = true;
  bool accelerator_keys = true;
};

// One page invoke of a program command. `respond` may be called once, from any thread.
struct ShellInvoke {
  std::string command;
  nlohmann::json args;
  std::string window;
  std::string webview;
  std::function<void(bool ok, std::string text)> respond;  // ok: JSON text of the result; else error text
};

struct ShellConfig {
  std::string main_label = "main";
  std::string main_title;
  double main_width = 960, main_height = 600;
  bool main_visible = false;
  std::string page = "index.html";
  std::string content_security_policy;
  // Handed to every page in its shell marker (window.__VLVC_SHELL__.serviceHost).
  std::string service_host;
  // Handed to every page as window.__VLVC_SHELL__.clockOffsetMs: added to the system time by the
  // studio's clock (0 unless a test sets the clock).
  int64_t clock_offset_ms = 0;
  PermissionTable permissions;
  std::shared_ptr<const AssetSource> assets;
  const uint8_t* icon_rgba = nullptr;  // 32 × 32
  std::string product_name, version, identifier;
};

class GtkShell final : public WindowHost {
 public:
  GtkShell();
  ~GtkShell() override;

  void on_page_load(std::function<void(const std::string& label, const PageLoadEvent&)> hook);
  void on_window_event(std::function<void(const std::string& label, WindowEvent&)> listener);
  void setup(std::function<void(GtkShell&)> step);
  // Returns false for a name it does not know: the shell then refuses the call as an unknown command.
  void invoke_handler(std::function<bool(ShellInvoke)> handler);
  void enable_dialogs();

  // Applies a policy to a web view on the event-loop thread, later; fails when the window is gone.
  Result<void> apply_webview_policy(const std::string& label, WebViewPolicy policy);

  // Builds the event loop and runs it; the process ends with exit code 0 when the last window is
  // destroyed. A failure to create the main window ends it with 101.
  [[noreturn]] void run(ShellConfig config);

  // WindowHost
  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<void> create_window(const WindowSpec& window_def) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<bool> is_always_on_top(std::string_view label) override;
  Result<void> set_outer_position(std::string_view label, PhysicalPosition pos) override;
  Result<void> set_logical_size(std::string_view label, double width, double height) override;
  Result<void> set_physical_size(std::string_view label, PhysicalSize size) override;
  Result<void> set_size_limits(std::string_view label, std::optional<PhysicalSize> min,
                               std::optional<PhysicalSize> max) override;
  Result<PhysicalPosition> outer_position(std::string_view label) override;
  Result<PhysicalPosition> inner_position(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view label) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<std::string> title(std::string_view label) override;
  std::vector<MonitorInfo> available_monitors() override;
  Result<std::optional<MonitorInfo>> current_monitor(std::string_view label) override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<void> emit(std::string_view label, std::string_view event, std::string_view payload_json,
                    std::string_view source = "") override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vz
