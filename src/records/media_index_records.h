// The media-analysis index file "media-analysis-index-v1.json": format version and one stored analysis
// per file, keyed by the file's lower-case path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "records/analysis_records.h"
#include "records/json_kit.h"

namespace vz {

inline constexpr uint32_t kMediaIndexVersion = 5;

struct CachedAnalysis {
  uint64_t file_size = 0;
  uint64_t modified_ms = 0;
  AudioAnalysis analysis;
  bool operator==(const CachedAnalysis&) const = default;
};

struct MediaAnalysisIndex {
  uint32_t version = kMediaIndexVersion;
  std::map<std::string, CachedAnalysis> entries;
};

// Appends one entry's object form to `out`.
void serialize_cached_analysis(std::string& out, const CachedAnalysis& entry);
// The whole file text, compact.
std::string serialize_media_analysis_index(const MediaAnalysisIndex& index);
// Reads the file's bytes strictly in one pass; throws JsonReadError (its text is never shown).
MediaAnalysisIndex read_media_analysis_index(std::string_view text);

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::CachedAnalysis> =
    vz::fields("CachedAnalysis", vz::req("file_size", &CachedAnalysis::file_size),
               vz::req("modified_ms", &CachedAnalysis::modified_ms), vz::req("analysis", &CachedAnalysis::analysis));

template <>
inline constexpr auto vz::record_fields<vz::MediaAnalysisIndex> =
    vz::fields("MediaAnalysisIndex", vz::req("version", &MediaAnalysisIndex::version),
               vz::req("entries", &MediaAnalysisIndex::entries));
