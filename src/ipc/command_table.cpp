#include "ipc/command_table.h"

namespace vz {

// Each area registers its commands from src/ipc/<area>_commands.cpp: declare its function here and
// call it below, one line each.

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    return t;
  }();
  return table;
}

}  // namespace vz
