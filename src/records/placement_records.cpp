/*
 * Writes the saved monitor as JSON text and reads it back through the strict one-pass reader.
 */
#include "records/placement_records.h"

#include "records/strict_json.h"

namespace vz {

std::string serialize_saved_monitor(const SavedMonitor& saved) { return to_json(saved); }

SavedMonitor read_saved_monitor(std::string_view text) { return strict::read_document<SavedMonitor>(text); }

}  // namespace vz
