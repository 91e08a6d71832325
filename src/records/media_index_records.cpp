/*
 * Turns the media-analysis index, or one entry of it, into JSON text and reads the whole index
 * back through the strict reader.
 */
#include "records/media_index_records.h"

#include "records/strict_json.h"

namespace vz {

void serialize_cached_analysis(std::string& out, const CachedAnalysis& entry) {
  JsonWriter w;
  // The caller's text moves into the writer first, so the entry is written behind it; take() then
  // hands the whole text back.
  w.out() = std::move(out);
  write_value(w, entry);
  out = w.take();
}

std::string serialize_media_analysis_index(const MediaAnalysisIndex& index) { return to_json(index); }

MediaAnalysisIndex read_media_analysis_index(std::string_view text) {
  return strict::read_document<MediaAnalysisIndex>(text);
}

}  // namespace vz
