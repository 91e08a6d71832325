// The window operations that the program's own commands and the start-up use, by window label.
// Every method may be called from any thread: the shell carries the request out on the event-loop thread
// and waits for it. Positions are physical pixels of the virtual desktop; "logical" sizes are multiplied by
// the window's scale factor.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace vz {

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct MonitorInfo {
  std::optional<std::string> name;  // the shell's name of the monitor, when it has one
  PixelRect bounds;                 // physical pixels
  PixelRect work_area;              // physical pixels
  double scale_factor = 1.0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

// A window created at run time (the secondary windows). Every window loads the same host page.
struct WindowSpec {
  std::string label;
  std::string title;
  double width = 800;  // logical inner size
  double height = 600;
  bool visible = false;
  // With `visible`: the window is mapped (and focused, when asked meanwhile) only once its page asks for
  // it (the window operation "show", after its first frame is laid out), so that it never shows an empty
  // web view; a page that fails to load or never asks is shown after five seconds.
  bool show_when_drawn = false;
  bool always_on_top = false;
  bool resizable = true;
  std::optional<double> min_width, min_height;
  // Logical position of the outer frame; the window manager places the window without one.
  std::optional<double> x, y;
  // Label of the owner window: an owned window stays above it, is minimised with it and closes with it.
  std::optional<std::string> owner;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Result<void> create_window(const WindowSpec& window_def) = 0;

  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> set_focus(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  // A close request as if the user asked (held back for "main"); destroy closes unconditionally.
  virtual Result<void> close(std::string_view label) = 0;
  virtual Result<void> destroy(std::string_view label) = 0;
  virtual Result<void> maximize(std::string_view label) = 0;
  virtual Result<void> unmaximize(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;

  virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
  virtual Result<bool> is_always_on_top(std::string_view label) = 0;

  virtual Result<void> set_outer_position(std::string_view label, PhysicalPosition pos) = 0;
  virtual Result<void> set_logical_size(std::string_view label, double width, double height) = 0;
  virtual Result<void> set_physical_size(std::string_view label, PhysicalSize size) = 0;
  virtual Result<void> set_size_limits(std::string_view label, std::optional<PhysicalSize> min,
                                       std::optional<PhysicalSize> max) = 0;
  virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
  // Where the window's page (inside the frame the window manager draws) starts on the screen.
  virtual Result<PhysicalPosition> inner_position(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  virtual Result<std::string> title(std::string_view label) = 0;

  virtual std::vector<MonitorInfo> available_monitors() = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor(std::string_view label) = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;

  // Sends an event to the pages of one window, or of every window when `label` is empty.
  // `payload_json` is JSON text, parsed by the receiving page; text that is not JSON is refused with an error;
  // `source` is the label of the sending window ("" for the native side).
  virtual Result<void> emit(std::string_view label, std::string_view event, std::string_view payload_json,
                            std::string_view source = "") = 0;
};

}  // namespace vz
