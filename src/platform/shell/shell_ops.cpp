/*
 * Carries out one shell operation requested by a page. run_shell_operation picks the branch by
 * module and operation name, reads the loosely typed JSON arguments through small helpers, and
 * calls the window host, std::filesystem or the dialog functions. The outcome goes to `respond`:
 * true with JSON text, or false with plain error text. Window, event, app and path operations
 * answer before the function returns, while dialogs answer from their callback. Nothing is kept
 * between calls.
 */
#include "platform/shell/shell_ops.h"

#include <filesystem>

#include "platform/paths/paths.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/window_host.h"

namespace vz {

using nlohmann::json;

namespace {

// Each inner pair starts with a string, so nlohmann::json builds objects from these braces, not
// arrays. A monitor without a name gets an explicit null, so the key is present either way.
json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name ? json(*m.name) : json(nullptr)},
          {"size", {{"width", m.bounds.width}, {"height", m.bounds.height}}},
          {"position", {{"x", m.bounds.x}, {"y", m.bounds.y}}},
          {"workArea",
           {{"position", {{"x", m.work_area.x}, {"y", m.work_area.y}}},
            {"size", {{"width", m.work_area.width}, {"height", m.work_area.height}}}}},
          {"scaleFactor", m.scale_factor}};
}

// An absent or non-string "label" means the window that made the call.
std::string target_label(const ShellOpCall& call) {
  if (call.args.contains("label") && call.args["label"].is_string()) return call.args["label"].get<std::string>();
  return call.window;
}

// Accepts letters, digits and - / : _ only, and refuses the empty name: "app:ready/2" passes, "a
// b" and "a.b" do not.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// A missing or unrecognised kind falls back to Info, so a message is not refused for its kind.
MessageKind kind_of(const json& args) {
  const std::string k = args.contains("kind") && args["kind"].is_string() ? args["kind"].get<std::string>() : "info";
  return k == "warning" ? MessageKind::Warning : k == "error" ? MessageKind::Error : MessageKind::Info;
}

// A missing key and a value of the wrong type both come back as an empty string; use opt_text
// where the caller must tell "not given" from "empty".
std::string text_arg(const json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}
std::optional<std::string> opt_text(const json& args, const char* key) {
  if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

// Malformed parts are dropped one by one and do not fail the request: a filter that is no object
// is skipped, and so is an extension that is no string. A filter left with no extensions is still
// passed on.
std::vector<FileFilter> filters_of(const json& args) {
  std::vector<FileFilter> out;
  if (!args.contains("filters") || !args["filters"].is_array()) return out;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    FileFilter ff;
    ff.name = text_arg(f, "name");
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) ff.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(ff));
  }
  return out;
}

// Turns a Result into a reply; `to_json` runs only on success. Callers name T explicitly, because
// it cannot be deduced from a lambda passed as a std::function.
template <class T>
void answer(const Result<T>& r, const std::function<void(bool, std::string)>& respond,
            const std::function<json(const T&)>& to_json) {
  if (!r.ok()) return respond(false, r.error_text());
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump()
  // would throw on such bytes, which a Linux file name may contain.
  respond(true, to_json(r.value()).dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

// The module blocks do not end with a return, so an operation that no branch recognises falls
// through to the refusal on the last line.
void run_shell_operation(WindowHost& host, const ShellOpCall& call, std::function<void(bool, std::string)> respond) {
  const std::string& m = call.module;
  const std::string& op = call.operation;
  const json& args = call.args;
  // These two helpers hold `respond` by reference and are valid only during this call; the dialog
  // callbacks below therefore copy `respond` instead.
  auto ok = [&](const json& v) { respond(true, v.dump(-1, ' ', false, json::error_handler_t::replace)); };
  auto status = [&](const Result<void>& s) { s.ok() ? respond(true, "null") : respond(false, s.error_text()); };

  if (m == "event") {
    const std::string event = text_arg(args, "event");
    if (op == "listen" || op == "unlisten") {
      if (!valid_event_name(event)) return respond(false, "invalid event name");
      // Nothing is registered here: the name is checked and the page's own handler value is handed
      // back, or null if it sent none.
      return ok(args.contains("handler") ? args["handler"] : json(nullptr));
    }
    if (op == "emit" || op == "emit_to") {
      if (!valid_event_name(event)) return respond(false, "invalid event name");
      // The page's shell module sends the payload as JSON text of its own; a plain value is written here.
      const auto text = args.find("payloadJson");
      // Text in "payloadJson" is forwarded as it stands, neither parsed nor copied here. Otherwise
      // "payload" is serialised, with null for a missing one.
      const bool as_text = text != args.end() && text->is_string();
      const std::string written = as_text ? std::string()
                                          : (args.contains("payload") ? args["payload"] : json(nullptr))
                                                .dump(-1, ' ', false, json::error_handler_t::replace);
      // The view points either into `args` or at `written`, so `written` has to stay a named local
      // that lives until emit has returned.
      const std::string_view payload = as_text ? std::string_view(text->get_ref<const std::string&>()) : written;
      std::string target;
      if (op == "emit_to") {
        const json& t = args.contains("target") ? args["target"] : json(nullptr);
        // The target may be a bare label or an object with a "label" field: "main" and {"label":
        // "main"} mean the same window.
        target = t.is_string() ? t.get<std::string>() : t.is_object() ? text_arg(t, "label") : std::string();
        if (target.empty()) return respond(false, "missing event target");
        if (!host.has_window(target)) return ok(nullptr);  // nobody there to listen
      }
      // For "emit" the target is still empty at this point; only "emit_to" fills it. The calling
      // window goes along as the source.
      return status(host.emit(target, event, payload, call.window));
    }
  }

  if (m == "window") {
    const std::string label = target_label(call);
    if (op == "title") return answer<std::string>(host.title(label), respond, [](auto& t) { return json(t); });
    if (op == "scale_factor") return answer<double>(host.scale_factor(label), respond, [](auto& s) { return json(s); });
    if (op == "inner_size" || op == "outer_size")
      return answer<PhysicalSize>(op == "inner_size" ? host.inner_size(label) : host.outer_size(label), respond,
                                  [](auto& s) {
                                    return json{{"width", s.width}, {"height", s.height}};
                                  });
    if (op == "outer_position" || op == "inner_position")
      return answer<PhysicalPosition>(op == "inner_position" ? host.inner_position(label) : host.outer_position(label),
                                      respond, [](auto& p) {
                                        return json{{"x", p.x}, {"y", p.y}};
                                      });
    if (op == "available_monitors") {
      json list = json::array();
      for (const auto& mon : host.available_monitors()) list.push_back(monitor_json(mon));
      return ok(list);
    }
    if (op == "current_monitor" || op == "primary_monitor") {
      auto r = op == "current_monitor" ? host.current_monitor(label) : host.primary_monitor();
      if (!r.ok()) return respond(false, r.error_text());
      // A successful Result can still hold no monitor, which the page sees as null and not as an
      // error.
      return ok(r.value() ? monitor_json(*r.value()) : json(nullptr));
    }
    if (op == "is_maximized") return answer<bool>(host.is_maximized(label), respond, [](auto& b) { return json(b); });
    if (op == "is_minimized") return answer<bool>(host.is_minimized(label), respond, [](auto& b) { return json(b); });
    if (op == "is_visible") return answer<bool>(host.is_visible(label), respond, [](auto& b) { return json(b); });
    if (op == "is_always_on_top")
      return answer<bool>(host.is_always_on_top(label), respond, [](auto& b) { return json(b); });
    if (op == "is_closable" || op == "is_decorated" || op == "is_enabled" || op == "is_maximizable" ||
        op == "is_minimizable" || op == "is_resizable") {
      // The answer is a constant true, but a label without a window still has to fail.
      if (!host.has_window(label)) return respond(false, "window not found: " + label);
      return ok(true);
    }
    if (op == "is_fullscreen") return ok(false);
    if (op == "get_all_windows") return ok(host.window_labels());
    if (op == "destroy") return status(host.destroy(label));
    // A page shows its own window only (one held back until its page has drawn).
    if (op == "show") return status(host.show(call.window));
    if (op == "internal_toggle_maximize") {
      // The current state decides the direction, so a failed query ends the operation before the
      // window is touched.
      auto r = host.is_maximized(label);
      if (!r.ok()) return respond(false, r.error_text());
      return status(r.value() ? host.unmaximize(label) : host.maximize(label));
    }
    if (op == "theme") return ok(nullptr);
  }

  if (m == "app") {
    if (op == "name") return ok(call.product_name);
    if (op == "version") return ok(call.version);
    if (op == "identifier") return ok(call.identifier);
    if (op == "shell_version") return ok("1.0.0");
    if (op == "supports_multiple_windows") return ok(true);
    if (op == "bundle_type") return ok(nullptr);
  }

  if (m == "path") {
    namespace fs = std::filesystem;
    const std::string path = text_arg(args, "path");
    // A trailing slash changes the split: "/a/b" gives "b", but "/a/b/" gives an empty name, and
    // its dirname is "/a/b".
    if (op == "basename") return ok(fs::path(path).filename().string());
    if (op == "dirname") return ok(fs::path(path).parent_path().string());
    if (op == "extname") {
      auto e = fs::path(path).extension().string();
      // Drops the leading dot, so "x.tar.gz" gives "gz". The empty check is needed because
      // substr(1) on an empty string throws; ".profile" has no extension by the library's rules.
      return ok(e.empty() ? e : e.substr(1));
    }
    if (op == "is_absolute") return ok(fs::path(path).is_absolute());
    // Works on the text alone, without touching the disk or following symlinks: "/a/./b/../c"
    // becomes "/a/c".
    if (op == "normalize") return ok(fs::path(path).lexically_normal().string());
    if (op == "join") {
      // An absolute part discards what came before it: "/a", "b", "/c" joins to "/c". Parts that
      // are not strings are skipped.
      fs::path p;
      if (args.contains("paths") && args["paths"].is_array())
        for (const auto& part : args["paths"])
          if (part.is_string()) p /= part.get<std::string>();
      return ok(p.string());
    }
    if (op == "resolve_directory") {
      const std::string which = text_arg(args, "directory");
      // Stays empty for a directory name outside the four handled below, which is then reported as
      // an error.
      std::optional<fs::path> dir;
      if (which == "appData" || which == "appConfig")
        dir = paths::app_data_dir();
      else if (which == "appLocalData")
        dir = paths::local_app_data_dir();
      else if (which == "document")
        dir = paths::documents_dir();
      if (!dir) return respond(false, "unknown path");
      return ok(dir->string());
    }
  }

  // With `dialogs` unset, dialog operations reach the final refusal like unknown ones.
  if (m == "dialog" && call.dialogs) {
    if (op == "message") {
      MessageRequest req;
      req.title = opt_text(args, "title").value_or(call.product_name);
      req.text = text_arg(args, "message");
      req.kind = kind_of(args);
      req.ok_cancel = text_arg(args, "buttons") == "okCancel";
      req.ok_label = opt_text(args, "okLabel");
      req.cancel_label = opt_text(args, "cancelLabel");
      // Only an ok/cancel dialog reports the choice as true or false; a plain message answers null
      // however it was closed.
      const bool question = req.ok_cancel;
      message_dialog_async(call.parent, req, [respond, question](bool yes) {
        respond(true, question ? json(yes).dump(-1, ' ', false, json::error_handler_t::replace) : std::string("null"));
      });
      return;
    }
    if (op == "open" || op == "save") {
      FileDialogRequest req;
      req.save = op == "save";
      req.multiple = args.value("multiple", false);
      req.directory = args.value("directory", false);
      req.title = text_arg(args, "title");
      req.default_path = opt_text(args, "defaultPath");
      req.filters = filters_of(args);
      // The shape of the answer follows the request, not the number of files: an open with
      // "multiple" returns an array even for one path, while a save returns a single string even
      // if "multiple" was set.
      const bool multiple = req.multiple && !req.save;
      file_dialog_async(call.parent, req, [respond, multiple](std::vector<std::string> paths) {
        // An empty selection is a successful null, and the check must come before front(), which
        // is undefined on an empty vector.
        if (paths.empty()) return respond(true, "null");
        if (multiple) return respond(true, json(paths).dump(-1, ' ', false, json::error_handler_t::replace));
        respond(true, json(paths.front()).dump(-1, ' ', false, json::error_handler_t::replace));
      });
      return;
    }
  }

  respond(false, "plugin:" + m + "|" + op + " is not available in this shell");
}

}  // namespace vz
