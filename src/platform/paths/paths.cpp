/*
 * Works out the per-user folders from environment variables, with defaults below HOME. The order
 * of the checks is the order of precedence, and the application folders add the identifier to
 * whichever root was found. Nothing is created or checked for existence, and an empty optional
 * means that neither a variable nor HOME gave a place.
 */
#include "platform/paths/paths.h"

#include <fstream>

#include "platform/env/settings.h"

namespace vz::paths {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> home() {
  if (auto h = env_value("HOME")) return fs::path(*h);
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> roaming_root() {
  if (auto v = env_value("APPDATA")) return fs::path(*v);
  if (auto v = env_value("XDG_CONFIG_HOME")) return fs::path(*v);
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> local_root() {
  if (auto v = env_value("LOCALAPPDATA")) return fs::path(*v);
  if (auto v = env_value("XDG_DATA_HOME")) return fs::path(*v);
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
  auto r = roaming_root();
  if (!r) return std::nullopt;
  return *r / kApplicationIdentifier;
}

std::optional<fs::path> app_config_dir() { return app_data_dir(); }

std::optional<fs::path> local_app_data_dir() {
  auto r = local_root();
  if (!r) return std::nullopt;
  return *r / kApplicationIdentifier;
}

std::optional<fs::path> documents_dir() {
  if (auto v = env_value("XDG_DOCUMENTS_DIR")) return fs::path(*v);
  auto h = home();
  if (!h) return std::nullopt;
  // user-dirs.dirs holds lines such as XDG_DOCUMENTS_DIR="$HOME/Documents".
  fs::path config = env_value("XDG_CONFIG_HOME") ? fs::path(*env_value("XDG_CONFIG_HOME")) : *h / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(in, line)) {
    // The size check keeps the opening quote from passing as the closing one when the line stops
    // right after it.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // With HOME=/home/u, "$HOME/Docs" becomes /home/u/Docs. A value that is still not absolute is
    // skipped; without a usable line, or without the file, ~/Documents is the answer.
    if (value.rfind("$HOME", 0) == 0) value = h->string() + value.substr(5);
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return *h / "Documents";
}

}  // namespace vz::paths
