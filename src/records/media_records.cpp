/*
 * Turns the media command results into JSON text through to_json, which works from the field lists
 * and enum names in the header.
 */
#include "records/media_records.h"

namespace vz {

std::string serialize_commons_covers(const std::vector<CommonsCover>& covers) { return to_json(covers); }
std::string serialize_directory_listing(const DirectoryListing& listing) { return to_json(listing); }
std::string serialize_radio_playlist_import(const RadioPlaylistImport& import) { return to_json(import); }
std::string serialize_path_list(const PathList& paths) { return to_json(paths); }

}  // namespace vz
