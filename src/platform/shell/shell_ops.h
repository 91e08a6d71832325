// The shell's own page operations ("plugin:<module>|<operation>") that a grant lets a page run.
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;

namespace vz {

class WindowHost;

struct ShellOpCall {
  std::string module, operation;
  nlohmann::json args;
  std::string window;  // the calling window
  GtkWindow* parent = nullptr;
  bool dialogs = false;  // the dialog component is registered
  std::string product_name, version, identifier;
};

// Runs one granted operation on the event-loop thread and answers through `respond` (now or later).
void run_shell_operation(WindowHost& host, const ShellOpCall& call, std::function<void(bool, std::string)> respond);

}  // namespace vz
