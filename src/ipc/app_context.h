// The application handle that command bodies receive: the managed states and the windows.
#pragma once

#include "platform/core/managed_state.h"

namespace vz {

class WindowHost;  // the window shell's side (src/platform/shell/window_host.h)

struct AppContext {
  StateRegistry states;
  // The desktop windows; null when the commands run without a window shell (the headless driver).
  WindowHost* windows = nullptr;
};

// Registers the eight managed states in their fixed order; called once by the program and the driver.
void register_managed_states(StateRegistry& states);

}  // namespace vz
