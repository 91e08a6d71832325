/*
 * Turns the runtime information record into JSON through to_json.
 */
#include "records/window_records.h"

namespace vz {

std::string serialize_desktop_runtime_info(const DesktopRuntimeInfo& info) { return to_json(info); }

}  // namespace vz
