// The media-analysis index file: stored analyses by path, file size and last-write time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "records/media_index_records.h"

namespace vz::media {

inline constexpr const char* kMediaIndexFileName = "media-analysis-index-v1.json";
inline constexpr uint64_t kMediaIndexByteLimit = 67108864;
inline constexpr size_t kMediaIndexEntryLimit = 50000;

// <application data folder>/media-analysis-index-v1.json, or the error text.
Result<std::filesystem::path> media_index_path();

// The key of a path: its full Unicode lower-case form, nothing else changed.
std::string media_index_key(const std::string& path);

// Never fails: a missing, oversize, damaged or other-version file reads as an empty index.
MediaAnalysisIndex read_media_index(const std::filesystem::path& file);

std::optional<AudioAnalysis> media_index_lookup_entry(const MediaAnalysisIndex& index, const std::string& path);
std::vector<AudioAnalysis> lookup_media_index(const MediaAnalysisIndex& index, const std::vector<std::string>& paths);

// The stored analyses of `paths` in the index file, in the order of `paths` (as lookup_media_index).
// The process keeps the file's entries in memory after the first read and reads the file again only
// when its identity, size or last-write time is no longer the one it had, so a lookup costs one stat of
// the index and one of each requested file.
std::vector<AudioAnalysis> lookup_media_index_file(const std::filesystem::path& file,
                                                   const std::vector<std::string>& paths);

// Merges the analyses into the file, replacing it through a temporary sibling, and keeps the result in
// memory for the lookups. Stores of the whole process run one at a time, so overlapping stores keep each
// other's entries. Above kMediaIndexEntryLimit entries the surplus is dropped at random, so no path
// order decides which files are analysed again.
Result<void> write_media_index(const std::filesystem::path& file, const std::vector<AudioAnalysis>& analyses);

// Removes the temporary sibling (".json.tmp") that a store killed part-way left; the studio calls it at
// its start, once it holds the profile lock, so no other studio can be writing it. Nothing else is touched.
void remove_left_index_temporary(const std::filesystem::path& file);

}  // namespace vz::media
