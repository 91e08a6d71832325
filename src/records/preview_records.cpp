/*
 * Reads preview clips and microphone test settings from already parsed JSON, as an object or an
 * array, and clips also as a list. Ranges are not checked here.
 */
#include "records/preview_records.h"

#include "records/array_form.h"

namespace vz {

PreviewClip preview_clip_from_object(const Json& v) { return read_value<PreviewClip>(v); }
PreviewClip preview_clip_from_array(const Json& v) { return read_array_form<PreviewClip>(v); }
std::vector<PreviewClip> preview_clips_from_value(const Json& v) { return read_record_list<PreviewClip>(v); }
TestSettings test_settings_from_object(const Json& v) { return read_value<TestSettings>(v); }
TestSettings test_settings_from_array(const Json& v) { return read_array_form<TestSettings>(v); }

}  // namespace vz
