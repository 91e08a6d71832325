/*
 * Decides whether a window may call a shell operation, starting from a decision that allows and
 * turning it into a refusal. Names without the prefix leave at once; the rest are looked up by
 * their full name, among the denials first and then the grants, and are refused when no grant
 * matches.
 */
#include "platform/shell/acl.h"

#include <algorithm>

namespace vz {

std::string acl_refusal_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

namespace {
bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, bool local) {
  // An entry covers either local pages or remote ones, not both; after that, a matching window or
  // webview label is enough.
  if (e.local_only && !local) return false;
  if (!e.local_only && local) return false;
  auto has = [](const std::vector<std::string>& v, std::string_view x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  return has(e.windows, window) || has(e.webviews, webview);
}
}  // namespace

AclDecision check_invoke(const PermissionTable& table, std::string_view name, std::string_view window,
                         std::string_view webview, bool page_is_local) {
  AclDecision d;
  constexpr std::string_view prefix = "plugin:";
  if (name.substr(0, prefix.size()) != prefix) return d;
  d.kind = InvokeKind::ShellOperation;
  std::string_view rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  // "plugin:fs|read" gives "fs" and "read"; without a bar the whole rest is the module.
  d.module = std::string(rest.substr(0, bar));
  d.operation = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  const std::string full(name);
  auto refuse = [&] {
    d.allowed = false;
    d.refusal = acl_refusal_text(name);
    return d;
  };
  // Checked before the grants, so a matching denial wins over them.
  if (auto it = table.denied.find(full); it != table.denied.end())
    for (const auto& e : it->second)
      if (entry_matches(e, window, webview, page_is_local)) return refuse();
  auto it = table.allowed.find(full);
  if (it == table.allowed.end()) return refuse();
  for (const auto& e : it->second)
    if (entry_matches(e, window, webview, page_is_local)) return d;
  return refuse();
}

}  // namespace vz
