// Output and input device lists for the sound settings: sorted by lower-cased name (bytes, stable),
// exact repeats merged, the default device marked by name.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "records/playout_records.h"

namespace vz {

// Orders and merges entries as the lists show them; `default_name` marks isDefault.
std::vector<AudioDevice> order_device_list(const std::vector<std::string>& names,
                                           const std::optional<std::string>& default_name);

}  // namespace vz
