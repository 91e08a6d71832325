// Text rules of the LIVE broadcast: the LIVE mount and target text and the source credentials (the
// station's own text rules: service/station_text.h).
#pragma once
#include <string>
#include <string_view>

#include "records/broadcast_records.h"

namespace vz::broadcast {

// "/" + login + "_live".
std::string live_mount(std::string_view login);
// The LIVE host of the server, ":", the LIVE port and the mount.
std::string live_target_text(std::string_view login, LiveServer server);
// "source:" + password in Base64: the source protocol's credentials.
std::string source_credentials(std::string_view password);

}  // namespace vz::broadcast
