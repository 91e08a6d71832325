// The MP3 component's licence documents on disk and opening their folder in the file manager.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "encoder/mp3_bundle.h"
#include "encoder/mp3_component.h"
#include "platform/env/settings.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

// The default handler for the folder through GIO; VZ_FOLDER_OPEN_COMMAND=<program> (tests) runs that
// program with the folder as its only argument instead. Never through a shell.
bool open_folder(const fs::path& folder) {
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (auto program = env_value("VZ_FOLDER_OPEN_COMMAND")) {
    std::string arg = folder.string();
    gchar* argv[] = {program->data(), arg.data(), nullptr};
    ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  } else {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (uri) {
      ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
      g_free(uri);
    }
  }
  if (error) g_error_free(error);
  return ok;
}

}  // namespace

std::string mp3_licenses_digest() {
  std::vector<std::uint8_t> all;
  for (const auto& doc : bundled_mp3_licenses()) all.insert(all.end(), doc.bytes.begin(), doc.bytes.end());
  return sha256_hex(all);
}

Result<void> open_component_licenses_folder() {
  auto root = mp3_component_root();
  if (!root) return root.failure();
  const fs::path folder = *root / "licenses" / mp3_licenses_digest();
  for (const auto& doc : bundled_mp3_licenses()) {
    if (auto ensured = ensure_component_file(folder / std::string(doc.name), doc.bytes); !ensured) return ensured;
  }
  std::error_code ec;
  fs::create_directories(*root / "custom", ec);
  if (ec) return fail("Не удалось создать папку замены компонента: " + ec.message());
  if (!open_folder(folder)) return fail("Не удалось открыть папку лицензий: " + folder.string());
  return {};
}

}  // namespace vz
