// Opens an address in the user's default browser, with an argument vector, never through a shell.
// VZ_BROWSER_COMMAND=<program> (tests) runs that program with the address as its only argument instead.
#pragma once
#include <string_view>

#include "platform/core/result.h"

namespace vz {
// Only http, https and mailto addresses are opened.
Result<void> open_in_browser(std::string_view address);
}  // namespace vz
