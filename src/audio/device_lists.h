// Output and input device lists for the sound settings: sorted by lower-cased name (bytes, stable),
// exact repeats merged, the default device marked by name.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "records/playout_records.h"

namespace vz {

// Orders and merges entries as the lists show them; `default_name` marks isDefault.
std::vector<AudioDevice> order_device_list(const std::vector<std::string>& names,
                                           const std::optional<std::string>& default_name);

// The system's output and input devices as the lists show them (no engine lock).
Result<std::vector<AudioDevice>> list_output_devices();
Result<std::vector<AudioDevice>> list_input_devices();

}  // namespace vz
