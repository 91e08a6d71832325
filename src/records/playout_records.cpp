/*
 * Turns playout status and device records into JSON text, and reads file gains from already parsed
 * JSON in three forms: object, array or list. The header's field declarations drive both
 * directions.
 */
#include "records/playout_records.h"

#include "records/array_form.h"

namespace vz {

std::string serialize_audio_status(const AudioStatus& status) { return to_json(status); }

std::string serialize_audio_device(const AudioDevice& device) { return to_json(device); }

std::string serialize_audio_devices(const std::vector<AudioDevice>& devices) { return to_json(devices); }

FileGain file_gain_from_object(const Json& v) { return read_value<FileGain>(v); }

FileGain file_gain_from_array(const Json& v) { return read_array_form<FileGain>(v); }

std::vector<FileGain> file_gains_from_value(const Json& v) { return read_record_list<FileGain>(v); }

}  // namespace vz
