/*
 * Checks the scheme of an address, then hands the address to the program set in the environment
 * or, without one, to the desktop's default handler; a failure at either step comes back as error
 * text.
 */
#include "platform/shell/browser.h"

#include <gio/gio.h>

#include <string>

#include "platform/env/settings.h"

namespace vz {

Result<void> open_in_browser(std::string_view address) {
  const std::string uri(address);
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  const std::string s = scheme ? scheme : "";
  g_free(scheme);
  // Text in which no scheme can be found leaves `s` empty and is refused here too.
  if (s != "http" && s != "https" && s != "mailto") return Result<void>::error("unsupported address: " + uri);
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (auto program = env_value("VZ_BROWSER_COMMAND")) {
    gchar* argv[] = {program->data(), const_cast<gchar*>(uri.c_str()), nullptr};
    ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  } else {
    ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  }
  if (!ok) {
    std::string text = error ? error->message : "could not start the browser";
    if (error) g_error_free(error);
    return Result<void>::error(text);
  }
  return Result<void>();
}

}  // namespace vz
