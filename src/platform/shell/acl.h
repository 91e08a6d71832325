// The check of the shell's own page operations ("plugin:<module>|<operation>") against the window grants.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

struct GrantEntry {
  bool local_only = true;             // the page must have been served from the embedded assets
  std::vector<std::string> windows;   // plain labels, no wildcards
  std::vector<std::string> webviews;  // plain labels
};

struct PermissionTable {
  std::map<std::string, std::vector<GrantEntry>> allowed;  // full operation name -> entries
  std::map<std::string, std::vector<GrantEntry>> denied;
};

enum class InvokeKind { ProgramCommand, ShellOperation };

struct AclDecision {
  InvokeKind kind = InvokeKind::ProgramCommand;
  bool allowed = true;
  std::string module, operation;  // for shell operations
  std::string refusal;            // set when refused
};

// Checks one invoke. Names without the "plugin:" prefix are the program's own commands and pass.
AclDecision check_invoke(const PermissionTable& table, std::string_view name, std::string_view window,
                         std::string_view webview, bool page_is_local);

// "Command <name> not allowed by ACL"
std::string acl_refusal_text(std::string_view name);

}  // namespace vz
