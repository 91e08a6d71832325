/*
 * Converts audio analyses and waveforms to and from JSON by handing each call to templates driven
 * by the records' declared field lists.
 */
#include "records/analysis_records.h"

#include "records/array_form.h"

namespace vz {

int visit_audio_analysis_field(std::string_view key) {
  int found = 0;
  int number = 0;
  // The fold visits every field; `found == 0` keeps the first match. "truePeakDb" matches when
  // `number` is 2, so 2 is returned.
  std::apply([&](const auto&... f) { ((++number, (found == 0 && key == f.key) ? (found = number) : 0), ...); },
             record_fields<AudioAnalysis>.list);
  return found;
}

void serialize_audio_analysis(std::string& out, const AudioAnalysis& a) {
  JsonWriter w;
  // The record lands after the text already in `out`; a fresh writer puts no comma between them.
  w.out() = std::move(out);
  write_value(w, a);
  out = w.take();
}

std::string analysis_to_json(const AudioAnalysis& a) { return to_json(a); }

std::string serialize_analysis_list(const std::vector<AudioAnalysis>& list) { return to_json(list); }

std::string waveform_to_json(const WaveformData& w) { return to_json(w); }

AudioAnalysis audio_analysis_from_object(const Json& v) { return read_value<AudioAnalysis>(v); }
AudioAnalysis audio_analysis_from_array(const Json& v) { return read_array_form<AudioAnalysis>(v); }
std::vector<AudioAnalysis> audio_analyses_from_value(const Json& v) { return read_record_list<AudioAnalysis>(v); }

}  // namespace vz
