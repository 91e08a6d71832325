// The station's DJ password, remembered in the desktop's secret store as one generic credential per
// LIVE server and station login. Only the main window may read or change it. The password never goes
// into a log, a status or an error text, and private copies are overwritten with zeros after use.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace vz {

// "VelvicastStudio/DJ/<server>/<trimmed login in ASCII lower case>", or none for a login or server
// that the store refuses.
std::optional<std::string> station_credential_target(std::string_view login, std::string_view server);

struct StationPasswordRead {
  std::optional<std::string> password;  // none: nothing stored (when error is empty)
  std::optional<std::string> error;
};

StationPasswordRead read_station_password(std::string_view window, std::string_view login, std::string_view server);

// Stores the password, or forgets it when none is given. A failure answers its text.
Result<void> save_station_password(std::string_view window, std::string_view login, std::string_view server,
                                   const std::optional<std::string>& password);

}  // namespace vz
