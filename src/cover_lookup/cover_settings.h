// Hosts of the cover services. Each is a setting (VZ_* variable, "host" or "host:port") whose default is
// the public service, so that tests can point the studio at a local HTTPS server.
#pragma once

#include <string>

namespace vz::cover_lookup {

// VZ_COMMONS_HOST: the Wikimedia Commons site (API endpoint and description pages).
std::string commons_host();
// VZ_COMMONS_UPLOAD_HOST: the Wikimedia upload host that serves thumbnails.
std::string upload_host();
// VZ_COMMONS_THUMBNAIL_HOST: the second host accepted for thumbnails.
std::string thumbnail_host();
// VZ_CREATIVE_COMMONS_HOST: the Creative Commons site of the licence addresses.
std::string creative_commons_host();
// VZ_MUSICBRAINZ_HOST: the MusicBrainz site of the cover search page.
std::string musicbrainz_host();

}  // namespace vz::cover_lookup
