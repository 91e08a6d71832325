// The check of a station's PRO API key against the service.
#pragma once
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace vz::service {

// POST "/ru/api/" + login with `apikey` in the query and `act=library_list` in the body. Answers the
// names of the top-level members of the service's answer in ascending byte order, or a message.
Result<std::vector<std::string>> check_pro_api_key(const std::string& login, const std::string& key);

}  // namespace vz::service
