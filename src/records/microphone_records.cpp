/*
 * Turns the microphone, microphone test and pre-listen status records into JSON text through
 * to_json and the header's field lists.
 */
#include "records/microphone_records.h"

namespace vz {

std::string serialize_microphone_status(const MicrophoneStatus& status) { return to_json(status); }
std::string serialize_microphone_test_status(const MicrophoneTestStatus& status) { return to_json(status); }
std::string serialize_prelisten_status(const PrelistenStatus& status) { return to_json(status); }

}  // namespace vz
