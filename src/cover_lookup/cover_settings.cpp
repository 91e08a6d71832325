/*
 * Passes each host's setting name and public default to setting_text at every call and keeps
 * nothing itself; the upload and thumbnail hosts share a default, so they differ only through a
 * setting.
 */
#include "cover_lookup/cover_settings.h"

#include "platform/env/settings.h"

namespace vz::cover_lookup {

std::string commons_host() { return setting_text("VZ_COMMONS_HOST", "commons.wikimedia.org"); }
std::string upload_host() { return setting_text("VZ_COMMONS_UPLOAD_HOST", "upload.wikimedia.org"); }
std::string thumbnail_host() { return setting_text("VZ_COMMONS_THUMBNAIL_HOST", "upload.wikimedia.org"); }
std::string creative_commons_host() { return setting_text("VZ_CREATIVE_COMMONS_HOST", "creativecommons.org"); }
std::string musicbrainz_host() { return setting_text("VZ_MUSICBRAINZ_HOST", "musicbrainz.org"); }

}  // namespace vz::cover_lookup
