#include "platform/shell/shell.h"

#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/path_text.h"
#include "platform/env/settings.h"
#include "platform/paths/paths.h"
#include "platform/shell/answer_text.h"
#include "platform/shell/browser.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/json_layout.h"
#include "platform/shell/shell_ops.h"

namespace vz {

using nlohmann::json;

bool is_local_origin(std::string_view uri) {
  const std::string_view origin = kLocalOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

// Event payloads from this size on are read by the page (see emit_to_window); at most this much of them
// waits for one page.
constexpr size_t kParcelBytes = size_t(256) << 10;
constexpr size_t kMaxParcelBytes = size_t(1) << 30;

struct ShellWin {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  WebViewPolicy policy;
  bool always_on_top = false;
  bool minimized = false;
  bool maximized = false;
  bool allow_foreign_once = false;  // test control only
  // Created visible but held back until its page has drawn (WindowSpec::show_when_drawn).
  bool show_pending = false;
  bool focus_when_shown = false;
  guint show_bound = 0;  // the timer that shows it when the page never asks
  PhysicalPosition last_pos{INT32_MIN, INT32_MIN};
  PhysicalSize last_size{0, 0};
  int last_scale = 0;
  // The drag of files from another program over the web view (see on_drag_drop).
  GdkDragContext* drag_context = nullptr;
  std::vector<std::string> drag_paths;
  bool drop_pending = false;
  int drag_x = 0, drag_y = 0;
  // Payloads of large events waiting for the page to read them (see emit_to_window), by number, oldest
  // first; dropped with the page that was to read them.
  std::map<uint64_t, std::string> parcels;
  size_t parcel_bytes = 0;
  uint64_t next_parcel = 1;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  std::thread::id main_thread = std::this_thread::get_id();
  std::function<void(const std::string&, const PageLoadEvent&)> page_load;
  std::function<void(const std::string&, WindowEvent&)> window_event;
  std::function<void(GtkShell&)> setup;
  std::function<bool(ShellInvoke)> invoke;
  bool dialogs = false;
  ShellConfig config;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<ShellWin>, std::less<>> windows;
  std::atomic<bool> running{false};
  struct TestControl* test = nullptr;

  template <class F>
  auto on_main(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (std::this_thread::get_id() == main_thread || !running) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    auto* holder = new std::shared_ptr<std::packaged_task<R()>>(task);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (**static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p))();
          return G_SOURCE_REMOVE;
        },
        holder, +[](gpointer p) { delete static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p); });
    return fut.get();
  }

  ShellWin* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void trace(const std::string& line);

  Result<void> create(const WindowSpec& window_def);
  void emit_to_window(ShellWin& w, std::string_view event, std::string_view payload_json, std::string_view source);
};

void start_test_control(GtkShell::Impl& impl);

namespace {

Result<void> no_window(std::string_view label) {
  return Result<void>::error("window not found: " + std::string(label));
}

int scale_of(ShellWin& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

void emit_window_event(ShellWin& w, WindowEvent& ev) {
  if (w.impl->window_event) w.impl->window_event(w.label, ev);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  bool held = false;
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  ev.prevent_close = [&held] { held = true; };
  emit_window_event(*w, ev);
  w->impl->trace("close-requested " + w->label + (held ? " held" : ""));
  if (held) w->impl->emit_to_window(*w, "shell://close-requested", "null", w->label);
  return held ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  GtkShell::Impl* impl = w->impl;
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  emit_window_event(*w, ev);
  impl->trace("destroyed " + w->label);
  if (w->show_bound) g_source_remove(w->show_bound);
  w->show_bound = 0;
  const bool main_window = w->label == "main";
  auto node = impl->windows.extract(w->label);
  if (main_window) {
    // The studio is its main window: a window it does not own (the mixer, which may sit on another
    // monitor and is not minimised with it) closes with it all the same.
    std::vector<GtkWidget*> others;
    for (auto& entry : impl->windows) others.push_back(entry.second->window);
    for (GtkWidget* other : others) gtk_widget_destroy(other);
  }
  // The ShellWin stays alive until the loop is idle: signal handlers of the dying widgets may still run.
  g_idle_add(
      +[](gpointer p) -> gboolean {
        delete static_cast<ShellWin*>(p);
        return G_SOURCE_REMOVE;
      },
      node.mapped().release());
  if (impl->windows.empty() && impl->running) {
    // The last window is gone: the studio ends here, with exit code 0.
    impl->running = false;
    gtk_main_quit();
  }
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  const int s = scale_of(*w);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  PhysicalPosition pos{x * s, y * s};
  PhysicalSize size{static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)};
  if (pos.x != w->last_pos.x || pos.y != w->last_pos.y) {
    w->last_pos = pos;
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.position = pos;
    emit_window_event(*w, ev);
  }
  if (size.width != w->last_size.width || size.height != w->last_size.height) {
    w->last_size = size;
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.size = size;
    emit_window_event(*w, ev);
  }
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::Focused;
  ev.focused = e->in != 0;
  emit_window_event(*w, ev);
  // A window that loses the focus (another of the studio's windows opened over it) drops the tooltip it
  // shows: the web view only renews it when the pointer moves, so it would stay after its element went.
  // Clearing the flag alone leaves a shown tooltip up; the query asked for then finds none and hides it.
  if (e->in == 0 && w->view) {
    gtk_widget_set_has_tooltip(GTK_WIDGET(w->view), FALSE);
    gtk_widget_trigger_tooltip_query(GTK_WIDGET(w->view));
  }
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  const int s = scale_of(*w);
  if (s == w->last_scale) return;
  w->last_scale = s;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  WindowEvent ev;
  ev.kind = WindowEventKind::ScaleFactorChanged;
  ev.scale_factor = s;
  ev.size = {static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)};
  emit_window_event(*w, ev);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (e->changed_mask & GDK_WINDOW_STATE_ABOVE) w->always_on_top = (e->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
  return FALSE;
}

// Files dragged onto a web view from another program (a file manager): the page is handed no local paths
// by WebKit, so the shell reports the drag to the page itself as "shell://drag-drop" events {type "over",
// "leave" or "drop", the local paths of the dragged file addresses, the pointer position in physical
// pixels}; WebKit goes on handling the drag as usual. The handlers only watch (they return FALSE).
void drag_restart(ShellWin& w, GdkDragContext* context) {
  if (w.drag_context == context) return;
  w.drag_context = context;
  w.drag_paths.clear();
  w.drop_pending = false;
}

void emit_drag(ShellWin& w, const char* type, int x, int y) {
  const int s = scale_of(w);
  const json payload{{"type", type}, {"paths", w.drag_paths}, {"position", {{"x", x * s}, {"y", y * s}}}};
  w.impl->emit_to_window(w, "shell://drag-drop", payload.dump(-1, ' ', false, json::error_handler_t::replace), w.label);
}

void finish_drop(ShellWin& w) {
  w.impl->trace("drag-drop " + w.label + " " + std::to_string(w.drag_paths.size()));
  emit_drag(w, "drop", w.drag_x, w.drag_y);
  w.drag_context = nullptr;
  w.drag_paths.clear();
  w.drop_pending = false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  drag_restart(*w, context);
  if (x != w->drag_x || y != w->drag_y) {
    w->drag_x = x;
    w->drag_y = y;
    emit_drag(*w, "over", x, y);
  }
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  if (w->drag_context == context && !w->drop_pending) emit_drag(*w, "leave", w->drag_x, w->drag_y);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  drag_restart(*w, context);
  w->drag_x = x;
  w->drag_y = y;
  // The data may still be on its way (WebKit asks for it on the drop): then the drop is reported when
  // it arrives.
  if (w->drag_paths.empty())
    w->drop_pending = true;
  else
    finish_drop(*w);
  return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  drag_restart(*w, context);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris) {
    w->drag_paths.clear();
    for (gchar** uri = uris; *uri; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);  // file addresses only
      if (path) w->drag_paths.emplace_back(path_to_text(path));
      g_free(path);
    }
    g_strfreev(uris);
  }
  if (w->drop_pending && !w->drag_paths.empty()) finish_drop(*w);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  w->impl->trace("mapped " + w->label);
  return FALSE;
}

// Maps a window held back for its page (see WindowSpec::show_when_drawn).
void show_held_window(ShellWin& w, const char* why) {
  if (!w.show_pending) return;
  w.show_pending = false;
  if (w.show_bound) g_source_remove(w.show_bound);
  w.show_bound = 0;
  w.impl->trace(std::string("shown-after-") + why + " " + w.label);
  if (w.focus_when_shown) {
    gtk_window_present(GTK_WINDOW(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  } else {
    gtk_widget_show(w.window);
  }
}

gboolean on_show_bound(gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  w->show_bound = 0;
  show_held_window(*w, "bound");
  return G_SOURCE_REMOVE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  show_held_window(*static_cast<ShellWin*>(data), "load-failed");
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadEvent ev{uri ? uri : "", event == WEBKIT_LOAD_FINISHED};
  w->impl->trace(std::string(ev.finished ? "page-load-finished " : "page-load-started ") + w->label);
  // Events sent to the page that went are never read now.
  if (!ev.finished) {
    w->parcels.clear();
    w->parcel_bytes = 0;
  }
  if (w->impl->page_load) w->impl->page_load(w->label, ev);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (is_local_origin(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (w->allow_foreign_once) {
      w->allow_foreign_once = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // The web view never leaves the local origin; a link the user follows to an outside address opens in
  // the system browser instead.
  const auto nav = webkit_navigation_action_get_navigation_type(action);
  const bool user_link =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || nav == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (user_link && (uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0 || uri.rfind("mailto:", 0) == 0))
    (void)open_in_browser(uri);
  w->impl->trace("navigation-refused " + w->label + " " + uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  return static_cast<ShellWin*>(data)->policy.context_menus ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string text = webkit_script_dialog_get_message(dialog);
  const std::string title = w->impl->config.product_name;
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // The page goes on at once; the text stays on screen in a native dialog.
    message_dialog_async(GTK_WINDOW(w->window), {title, text, MessageKind::Info, false, {}, {}}, [](bool) {});
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    MessageRequest req{title, text, MessageKind::Info, true, {}, {}};
    if (message_boxes_logged()) {
      message_dialog_async(GTK_WINDOW(w->window), req,
                           [dialog](bool yes) { webkit_script_dialog_confirm_set_confirmed(dialog, yes); });
      return TRUE;
    }
    // The page's script waits until the dialog is closed.
    webkit_script_dialog_ref(dialog);
    message_dialog_async(GTK_WINDOW(w->window), req, [dialog](bool yes) {
      webkit_script_dialog_confirm_set_confirmed(dialog, yes);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    return TRUE;
  }
  return FALSE;
}

// One pending page invoke; answered once, on the event-loop thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the context of the message; the answer is made in it
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// The page receives the answer's JSON text and parses it itself: a value made here would cross to the
// page's process as a dictionary that does not keep the order of its keys. The text goes with its
// length, so nothing measures it again.
void answer_now(const std::shared_ptr<PendingReply>& p, const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());  // read here and not kept
  JSCValue* v = jsc_value_new_string_from_bytes(p->context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
}

// Runs `deliver` on the event-loop thread: at once when called there, otherwise handed over to it.
void on_main_thread(std::thread::id main_thread, std::function<void()> deliver) {
  if (std::this_thread::get_id() == main_thread) {
    deliver();
    return;
  }
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(deliver)),
      +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// `answered`, when given, goes to the test trace once the answer has been handed to the page.
std::function<void(bool, std::string)> make_responder(GtkShell::Impl* impl, WebKitScriptMessageReply* reply,
                                                      JSCContext* context, std::string answered = {}) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  const auto main_thread = impl->main_thread;
  return [pending, main_thread, impl, answered = std::move(answered)](bool ok, std::string text) {
    if (pending->answered.exchange(true)) return;
    on_main_thread(main_thread, [pending, impl, answered, wire = script_answer_wire(ok, text)] {
      answer_now(pending, wire);
      if (!answered.empty()) impl->trace(answered);
    });
  };
}

// The member of an operation's arguments that nests deeper than the command frame accepts (256 levels,
// the arguments object being the first), walked without recursion.
std::optional<std::string> too_deep_member(const json& args) {
  constexpr size_t kLimit = 255;
  for (auto member = args.begin(); member != args.end(); ++member) {
    std::vector<std::pair<const json*, json::const_iterator>> path;
    if (member.value().is_structured()) path.push_back({&member.value(), member.value().cbegin()});
    while (!path.empty()) {
      if (path.size() > kLimit) return member.key();
      auto& [container, next] = path.back();
      if (next == container->cend()) {
        path.pop_back();
        continue;
      }
      const json& child = *next++;
      if (child.is_structured()) path.push_back({&child, child.cbegin()});
    }
  }
  return std::nullopt;
}

// An event's payload may come as JSON text of the page's own (`args.payloadJson`, a string). It is taken
// out of the message before the rest is turned into JSON, so that a large payload (a whole music library)
// is neither escaped nor parsed on the event-loop thread; the receiving page parses it.
std::optional<std::string> take_payload_text(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  std::optional<std::string> out;
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (args && jsc_value_is_object(args) && jsc_value_object_has_property(args, "payloadJson")) {
    JSCValue* payload = jsc_value_object_get_property(args, "payloadJson");
    if (payload && jsc_value_is_string(payload)) {
      gchar* s = jsc_value_to_string(payload);
      if (s) out.emplace(s);
      g_free(s);
      jsc_value_object_delete_property(args, "payloadJson");
    }
    if (payload) g_object_unref(payload);
  }
  if (args) g_object_unref(args);
  return out;
}

// The text members of the arguments, taken out of the message as they are: a long text (a whole
// project file) would otherwise be escaped into JSON here and parsed back, at several times the cost
// of its copy. Whatever else the arguments hold goes the JSON way.
std::vector<std::pair<std::string, std::string>> take_text_members(JSCValue* message) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!jsc_value_is_object(message)) return out;
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (args && jsc_value_is_object(args) && !jsc_value_is_array(args)) {
    if (gchar** names = jsc_value_object_enumerate_properties(args)) {
      for (gchar** name = names; *name; ++name) {
        JSCValue* member = jsc_value_object_get_property(args, *name);
        if (member && jsc_value_is_string(member)) {
          // The bytes with their length: a text may hold U+0000, which the command must see.
          if (GBytes* bytes = jsc_value_to_string_as_bytes(member)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            out.emplace_back(*name, std::string(data ? data : "", size));
            g_bytes_unref(bytes);
            jsc_value_object_delete_property(args, *name);
          }
        }
        if (member) g_object_unref(member);
      }
      g_strfreev(names);
    }
  }
  if (args) g_object_unref(args);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWin*>(data);
  GtkShell::Impl* impl = w->impl;
  const char* uri = webkit_web_view_get_uri(w->view);
  const bool local = uri && is_local_origin(uri);
  std::optional<std::string> payload_text = take_payload_text(value);
  auto text_members = take_text_members(value);
  gchar* text = jsc_value_to_json(value, 0);
  json message = text ? json::parse(text, nullptr, false) : json();
  g_free(text);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    if (local)
      make_responder(impl, reply, jsc_value_get_context(value))(false, "invalid invoke: expected { cmd, args }");
    return TRUE;
  }
  const std::string cmd = message["cmd"].get<std::string>();
  // Moved, never copied: a copy of a deeply nested value recurses once per level.
  json args = json::object();
  if (auto a = message.find("args"); a != message.end() && a->is_object()) args = std::move(*a);
  if (payload_text) args["payloadJson"] = std::move(*payload_text);
  for (auto& [name, member] : text_members) args[name] = std::move(member);
  const AclDecision d = check_invoke(impl->config.permissions, cmd, w->label, w->label, local);
  if (d.kind == InvokeKind::ProgramCommand) {
    // Program commands are answered only for pages of the local origin.
    if (!local) {
      impl->trace("foreign-invoke-dropped " + w->label + " " + cmd);
      return TRUE;
    }
    impl->trace("invoke " + w->label + " " + cmd);
    auto respond = make_responder(impl, reply, jsc_value_get_context(value), "answered " + w->label + " " + cmd);
    ShellInvoke call{cmd, std::move(args), w->label, w->label, respond};
    if (!impl->invoke || !impl->invoke(std::move(call))) respond(false, "command " + cmd + " not found");
    return TRUE;
  }
  auto respond = make_responder(impl, reply, jsc_value_get_context(value));
  if (!d.allowed) {
    respond(false, d.refusal);
    return TRUE;
  }
  if (auto key = too_deep_member(args)) {
    respond(false, "invalid args `" + *key + "` for command `" + cmd + "`: recursion limit exceeded");
    return TRUE;
  }
  run_shell_operation(
      *impl->self,
      ShellOpCall{d.module, d.operation, std::move(args), w->label, GTK_WINDOW(w->window), impl->dialogs,
                  impl->config.product_name, impl->config.version, impl->config.identifier},
      respond);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // A crashed page comes back with the host page instead of a blank window.
  webkit_web_view_reload(view);
}

// ---- the byte channel ----------------------------------------------------------------------------------
//
// A program command whose arguments or answer are a whole file (a project of 50,000 items is some 35 MB)
// goes as a POST to the local origin's invoke path instead of a script message: the text crosses as its
// UTF-8 bytes, once each way, where a script message would convert it to and from UTF-16 and copy it whole
// several times. The request: POST <kInvokePath><command>[?text=<member>], its body the JSON of the other
// arguments, a line feed, and the UTF-8 of the text member (JSON text never holds a raw line feed). With
// "&layout=indent2" the text member comes as compact JSON and is laid out with two-space indentation here
// (the page's indenting JSON.stringify is several times slower than its compact one, and the compact text
// is a quarter shorter). The answer: 200 with the same { ok } / { err } JSON text that a script message
// answers, as UTF-8. The shell's event send takes the same way for a large payload (its text member
// "payloadJson"), under the same permission check as its script message.

std::string_view query_value(std::string_view uri, std::string_view name) {
  const size_t q = uri.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = uri.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

// The request's body split at its first line feed: the arguments' JSON before it, the text after it
// (none in a body without one); nothing when the body cannot be read. The text is read into a string of
// its own, so that a whole file is never moved up within it once the arguments are taken off.
struct RequestBody {
  std::string head;
  std::string text;
};

std::optional<RequestBody> request_body(WebKitURISchemeRequest* request) {
  RequestBody out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (in == nullptr) return out;
  std::string& rest = out.text;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) rest.reserve(size_t(length));
  }
  constexpr size_t kChunk = size_t(1) << 20;
  bool ok = true;
  bool split = false;
  for (;;) {
    const size_t had = rest.size();
    rest.resize(had + kChunk);
    GError* error = nullptr;
    const gssize n = g_input_stream_read(in, rest.data() + had, kChunk, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      ok = false;
      break;
    }
    rest.resize(had + size_t(n));
    // The arguments come off as soon as their line has arrived, while little of the text is here.
    if (!split) {
      if (const size_t line_end = rest.find('\n', had); line_end != std::string::npos) {
        out.head.append(rest, 0, line_end);
        rest.erase(0, line_end + 1);
        split = true;
      }
    }
    if (n == 0) break;
  }
  g_object_unref(in);
  if (!ok) return std::nullopt;
  if (!split) out.head = std::exchange(rest, std::string());
  return out;
}

// A 200 answer of `body` as `media_type`, with the header lines `extra`; with `gzip`, the body goes
// compressed as it is read (the page decompresses it itself).
void finish_with_body(WebKitURISchemeRequest* request, std::string body, const std::string& media_type,
                      const std::vector<std::pair<const char*, std::string>>& extra, bool gzip = false) {
  auto* owned = new std::string(std::move(body));
  const gsize n = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), n, +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  if (gzip) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1);
    GInputStream* compressed = g_converter_input_stream_new(stream, G_CONVERTER(compressor));
    g_object_unref(compressor);
    g_object_unref(stream);
    stream = compressed;
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gzip ? -1 : static_cast<gint64>(n));
  // The header set replaces what set_content_type gave, so the media type goes into it too.
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_text(WebKitURISchemeRequest* request, std::string body) {
  finish_with_body(request, std::move(body), "text/plain; charset=utf-8", {{"Cache-Control", "no-store"}});
}

void finish_refused(WebKitURISchemeRequest* request, const char* why) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

// One pending byte-channel call; answered once, on the event-loop thread, which also lets go of the
// request there.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  explicit PendingRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    if (request) g_object_unref(request);
  }
  void finish(std::string body) {
    finish_with_text(request, std::move(body));
    g_object_unref(request);
    request = nullptr;
  }
};

// The page's JSON.parse reads a long string in the answer much faster than this side could take it out.
std::function<void(bool, std::string)> make_request_responder(GtkShell::Impl* impl, WebKitURISchemeRequest* request,
                                                              std::string answered) {
  auto pending = std::make_shared<PendingRequest>(request);
  const auto main_thread = impl->main_thread;
  return [pending, main_thread, impl, answered = std::move(answered)](bool ok, std::string text) {
    if (pending->answered.exchange(true)) return;
    on_main_thread(main_thread, [pending, impl, answered, body = answer_wire(ok, text)]() mutable {
      pending->finish(std::move(body));
      impl->trace(answered);
    });
  };
}

ShellWin* window_of_view(GtkShell::Impl* impl, WebKitWebView* view) {
  for (auto& [label, w] : impl->windows)
    if (w->view == view) return w.get();
  return nullptr;
}

void on_invoke_request(GtkShell::Impl* impl, WebKitURISchemeRequest* request, std::string_view uri,
                       std::string_view path) {
  const std::string cmd(path.substr(kInvokePath.size()));
  ShellWin* w = window_of_view(impl, webkit_uri_scheme_request_get_web_view(request));
  const char* page = w ? webkit_web_view_get_uri(w->view) : nullptr;
  // Only the studio's own pages call: the page in the web view and the request's origin are both the
  // local origin (a foreign page may send a plain POST here without asking first).
  bool local = page && is_local_origin(page);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin && std::string_view(origin) != kLocalOrigin) local = false;
  }
  if (!local) {
    if (w) impl->trace("foreign-invoke-dropped " + w->label + " " + cmd);
    finish_refused(request, "not allowed");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const AclDecision d = check_invoke(impl->config.permissions, cmd, w->label, w->label, true);
  // Besides the program's commands, the one shell operation whose argument can be a whole music library:
  // an event sent to the windows (the database window's snapshot).
  const bool event_send = d.kind == InvokeKind::ShellOperation && d.module == "event" &&
                          (d.operation == "emit" || d.operation == "emit_to");
  if (!method || std::string_view(method) != "POST" || (d.kind != InvokeKind::ProgramCommand && !event_send)) {
    finish_refused(request, "not a program command");
    return;
  }
  impl->trace("invoke " + w->label + " " + cmd);
  auto respond = make_request_responder(impl, request, "answered " + w->label + " " + cmd);
  std::optional<RequestBody> body = request_body(request);
  if (!body) {
    respond(false, "invalid invoke: the request body could not be read");
    return;
  }
  json args = json::parse(body->head, nullptr, false);
  if (!args.is_object()) {
    respond(false, "invalid invoke: expected { cmd, args }");
    return;
  }
  if (const std::string_view member = query_value(uri, "text"); !member.empty()) {
    // "layout=indent2": the text came as compact JSON and goes to the command laid out with two-space
    // indentation, as the page's JSON.stringify(value, null, 2) would have written it.
    if (query_value(uri, "layout") == "indent2") {
      std::optional<std::string> laid_out = indented_json(body->text);
      if (!laid_out) {
        respond(false, "invalid invoke: the text to lay out is not compact JSON");
        return;
      }
      body->text = std::move(*laid_out);
    }
    args[std::string(member)] = std::move(body->text);
  }
  if (event_send) {
    if (!d.allowed) {
      respond(false, d.refusal);
      return;
    }
    if (auto key = too_deep_member(args)) {
      respond(false, "invalid args `" + *key + "` for command `" + cmd + "`: recursion limit exceeded");
      return;
    }
    run_shell_operation(
        *impl->self,
        ShellOpCall{d.module, d.operation, std::move(args), w->label, GTK_WINDOW(w->window), impl->dialogs,
                    impl->config.product_name, impl->config.version, impl->config.identifier},
        respond);
    return;
  }
  ShellInvoke call{cmd, std::move(args), w->label, w->label, respond};
  if (!impl->invoke || !impl->invoke(std::move(call))) respond(false, "command " + cmd + " not found");
}

// The payload of a large event (see emit_to_window), answered once and only to the page of the window
// it was sent to. It goes compressed: the web engine reads an answer in small pieces, each a trip through
// this thread, and a library's tens of megabytes took seconds that way; its JSON shrinks about tenfold.
void on_event_parcel(GtkShell::Impl* impl, WebKitURISchemeRequest* request, std::string_view path) {
  ShellWin* w = window_of_view(impl, webkit_uri_scheme_request_get_web_view(request));
  const char* page = w ? webkit_web_view_get_uri(w->view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!page || !is_local_origin(page) || !method || std::string_view(method) != "GET") {
    finish_refused(request, "not allowed");
    return;
  }
  const std::string_view digits = path.substr(kEventPath.size());
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  auto it = error == std::errc() && end == digits.data() + digits.size() ? w->parcels.find(number) : w->parcels.end();
  if (it == w->parcels.end()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::string body = std::move(it->second);
  w->parcel_bytes -= body.size();
  w->parcels.erase(it);
  finish_with_body(request, std::move(body), "application/gzip", {{"Cache-Control", "no-store"}}, true);
}

void on_uri_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri && is_local_origin(uri) && path && std::string_view(path).starts_with(kInvokePath)) {
    on_invoke_request(impl, request, uri, path);
    return;
  }
  if (uri && is_local_origin(uri) && path && std::string_view(path).starts_with(kEventPath)) {
    on_event_parcel(impl, request, path);
    return;
  }
  if (!uri || !is_local_origin(uri) || !impl->config.assets) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto served = serve_asset(*impl->config.assets, path ? path : "/", impl->config.content_security_policy);
  if (!served) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::vector<std::pair<const char*, std::string>> extra;
  if (served->content_security_policy) extra.emplace_back("Content-Security-Policy", *served->content_security_policy);
  finish_with_body(request, std::string(served->body.begin(), served->body.end()), served->media_type, extra);
}

std::string marker_script(const std::string& label, const std::string& service_host, int64_t clock_offset_ms) {
  auto text = [](const std::string& v) { return json(v).dump(-1, ' ', false, json::error_handler_t::replace); };
  // Test setting: a studio restore waits this long after writing its journal, so that a test can end the
  // program between the journal and the commit.
  const int64_t restore_pause = setting_int("VZ_TEST_RESTORE_PAUSE_MS", 0);
  // Test setting: the main window waits this long before putting the mixer's stored processing back, so
  // that a test can open the backup dialog while that restore runs.
  const int64_t mixer_pause = setting_int("VZ_TEST_MIXER_RESTORE_PAUSE_MS", 0);
  return "window.__VLVC_SHELL__ = Object.freeze({ label: " + text(label) + ", serviceHost: " + text(service_host) +
         (restore_pause > 0 ? ", testRestorePauseMs: " + std::to_string(restore_pause) : std::string()) +
         (mixer_pause > 0 ? ", testMixerRestorePauseMs: " + std::to_string(mixer_pause) : std::string()) +
         ", clockOffsetMs: " + std::to_string(clock_offset_ms) + " });";
}

}  // namespace

void GtkShell::Impl::emit_to_window(ShellWin& w, std::string_view event, std::string_view payload_json,
                                    std::string_view source) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_local_origin(uri)) return;
  // The payload travels as a string argument and is parsed by the page's JSON.parse: no script text is
  // made from it (so nothing in it can run). A large payload (a whole music library, tens of megabytes)
  // is not put into the call at all: handing a string argument over costs WebKit far more than its
  // bytes (seconds for a library, with every window's page waiting on this thread), so the page is given
  // the address it reads the payload from instead (see on_event_parcel). Events reach the page's
  // listeners in the order they were sent: one that comes while a payload is still being read waits
  // for it.
  static constexpr const char* kDeliver = R"(
    const inbox = window.__vlvcShellInbox || (window.__vlvcShellInbox = { waiting: 0, last: Promise.resolve() });
    const hand = (value) => { if (window.__vlvcShellEvent) window.__vlvcShellEvent(event, value, source); };
    if (parcel === '' && inbox.waiting === 0) { hand(JSON.parse(payload)); return; }
    inbox.waiting += 1;
    const text = parcel === '' ? Promise.resolve(payload)
      : fetch(parcel, { cache: 'no-store' }).then((r) => (r.ok
        ? new Response(r.body.pipeThrough(new DecompressionStream('gzip'))).text() : Promise.reject(r.status)));
    text.catch(() => undefined);
    inbox.last = inbox.last.then(() => text).then((t) => hand(JSON.parse(t))).catch(() => undefined)
      .finally(() => { inbox.waiting -= 1; });)";
  std::string parcel;
  if (payload_json.size() >= kParcelBytes) {
    const uint64_t number = w.next_parcel++;
    w.parcels.emplace(number, std::string(payload_json));
    w.parcel_bytes += payload_json.size();
    // A page that stopped reading does not make the program hold every library it was sent.
    while (w.parcel_bytes > kMaxParcelBytes && w.parcels.size() > 1) {
      w.parcel_bytes -= w.parcels.begin()->second.size();
      w.parcels.erase(w.parcels.begin());
    }
    parcel = std::string(kEventPath) + std::to_string(number);
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload",
                        parcel.empty() ? g_variant_new_take_string(g_strndup(payload_json.data(), payload_json.size()))
                                       : g_variant_new_string(""));
  g_variant_builder_add(&args, "{sv}", "parcel", g_variant_new_string(parcel.c_str()));
  g_variant_builder_add(&args, "{sv}", "source", g_variant_new_string(std::string(source).c_str()));
  webkit_web_view_call_async_javascript_function(w.view, kDeliver, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

Result<void> GtkShell::Impl::create(const WindowSpec& window_def) {
  if (find(window_def.label))
    return Result<void>::error("a window with the label `" + window_def.label + "` already exists");
  auto w = std::make_unique<ShellWin>();
  w->impl = this;
  w->label = window_def.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, window_def.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(std::lround(window_def.width)),
                              static_cast<int>(std::lround(window_def.height)));
  gtk_window_set_resizable(gw, window_def.resizable);
  gtk_window_set_keep_above(gw, window_def.always_on_top);
  w->always_on_top = window_def.always_on_top;
  if (window_def.min_width || window_def.min_height) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(window_def.min_width.value_or(0));
    g.min_height = static_cast<int>(window_def.min_height.value_or(0));
    gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (window_def.x && window_def.y)
    gtk_window_move(gw, static_cast<int>(std::lround(*window_def.x)), static_cast<int>(std::lround(*window_def.y)));
  if (window_def.owner) {
    if (ShellWin* owner = find(*window_def.owner)) {
      gtk_window_set_transient_for(gw, GTK_WINDOW(owner->window));
      gtk_window_set_destroy_with_parent(gw, TRUE);
    }
  }
  if (config.icon_rgba) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(config.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }

  w->ucm = webkit_user_content_manager_new();
  const std::string marker = marker_script(window_def.label, config.service_host, config.clock_offset_ms);
  const char* allow[] = {"vlvc://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(marker.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "vlvc", nullptr);
  g_signal_connect(w->ucm, "script-message-with-reply-received::vlvc", G_CALLBACK(on_script_message), w.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", w->ucm,
                                         "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w.get());
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w.get());
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w.get());
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w.get());
  g_signal_connect(w->window, "map-event", G_CALLBACK(on_map), w.get());

  gtk_widget_show(GTK_WIDGET(w->view));
  gtk_widget_realize(w->window);
  w->last_scale = scale_of(*w);
  const std::string page_uri = std::string(kLocalOrigin) + "/" + config.page;
  webkit_web_view_load_uri(w->view, page_uri.c_str());
  ShellWin* raw = w.get();
  windows.emplace(window_def.label, std::move(w));
  trace("window-created " + window_def.label + " visible=" + (window_def.visible ? "1" : "0"));
  if (window_def.visible && window_def.show_when_drawn) {
    raw->show_pending = true;
    raw->show_bound = g_timeout_add_seconds(5, on_show_bound, raw);
  } else if (window_def.visible) {
    gtk_widget_show(raw->window);
  }
  return Result<void>();
}

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
GtkShell::~GtkShell() = default;

void GtkShell::on_page_load(std::function<void(const std::string&, const PageLoadEvent&)> hook) {
  impl_->page_load = std::move(hook);
}
void GtkShell::on_window_event(std::function<void(const std::string&, WindowEvent&)> listener) {
  impl_->window_event = std::move(listener);
}
void GtkShell::setup(std::function<void(GtkShell&)> step) { impl_->setup = std::move(step); }
void GtkShell::invoke_handler(std::function<bool(ShellInvoke)> handler) { impl_->invoke = std::move(handler); }
void GtkShell::enable_dialogs() { impl_->dialogs = true; }

Result<void> GtkShell::apply_webview_policy(const std::string& label, WebViewPolicy policy) {
  if (!impl_->find(label)) return no_window(label);
  struct Job {
    Impl* impl;
    std::string label;
    WebViewPolicy policy;
  };
  g_idle_add(
      +[](gpointer p) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        if (ShellWin* w = job->impl->find(job->label)) {
          w->policy = job->policy;
          webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w->view), job->policy.dev_tools);
        }
        return G_SOURCE_REMOVE;
      },
      new Job{impl_.get(), label, policy});
  return Result<void>();
}

[[noreturn]] void GtkShell::run(ShellConfig config) {
  Impl& im = *impl_;
  im.config = std::move(config);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Velvicast Zodudu failed to start: cannot open the display\n");
    std::fflush(stderr);
    _exit(101);
  }
  // One web context for every window: storage, IndexedDB and BroadcastChannel are shared and persist in
  // the application data folder.
  auto data_dir = paths::app_data_dir();
  auto cache_dir = paths::local_app_data_dir();
  if (!data_dir || !cache_dir) {
    std::fprintf(stderr, "Velvicast Zodudu failed to start: no application data folder\n");
    std::fflush(stderr);
    _exit(101);
  }
  const std::string data = (*data_dir / "webview").string();
  const std::string cache = (*cache_dir / "webview-cache").string();
  WebKitWebsiteDataManager* manager =
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr));
  im.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(im.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(im.context, scheme.c_str(), on_uri_scheme, &im, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(im.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // A service on a private authority (a staging or test service): the pages accept exactly the
  // certificate in VZ_SERVICE_CERTIFICATE_FILE (PEM) for the configured service host, nothing more.
  if (auto pem = env_value("VZ_SERVICE_CERTIFICATE_FILE"); pem && !im.config.service_host.empty()) {
    GError* error = nullptr;
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(pem->c_str(), &error)) {
      const std::string host = im.config.service_host.substr(0, im.config.service_host.rfind(':'));
      webkit_web_context_allow_tls_certificate_for_host(im.context, cert, host.c_str());
      g_object_unref(cert);
    } else {
      std::fprintf(stderr, "service certificate not read: %s\n", error->message);
      g_error_free(error);
    }
  }

  start_test_control(im);

  // When the loop is ready: the configured main window (hidden), then the setup step.
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* self = static_cast<GtkShell*>(p);
        Impl& impl = *self->impl_;
        WindowSpec main;
        main.label = impl.config.main_label;
        main.title = impl.config.main_title;
        main.width = impl.config.main_width;
        main.height = impl.config.main_height;
        main.visible = impl.config.main_visible;
        Result<void> created = impl.create(main);
        if (!created.ok()) {
          std::fprintf(stderr, "Velvicast Zodudu failed to start: setup failed: %s\n", created.error_text().c_str());
          std::fflush(stderr);
          _exit(101);
        }
        impl.trace("setup-start");
        if (impl.setup) impl.setup(*self);
        impl.trace("setup-end");
        return G_SOURCE_REMOVE;
      },
      this);
  im.running = true;
  gtk_main();
  // Every window is gone.
  std::fflush(nullptr);
  _exit(0);
}

// ---- WindowHost ------------------------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) {
  return impl_->on_main([&] { return impl_->find(label) != nullptr; });
}

std::vector<std::string> GtkShell::window_labels() {
  return impl_->on_main([&] {
    std::vector<std::string> out;
    for (auto& [k, v] : impl_->windows) out.push_back(k);
    return out;
  });
}

Result<void> GtkShell::create_window(const WindowSpec& window_def) {
  return impl_->on_main([&] { return impl_->create(window_def); });
}

namespace {
template <class R, class F>
R with_window(GtkShell::Impl& impl, std::string_view label, F&& f) {
  return impl.on_main([&]() -> R {
    ShellWin* w = impl.find(label);
    if (!w) return R::error("window not found: " + std::string(label));
    return f(*w);
  });
}
}  // namespace

Result<void> GtkShell::show(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [&](ShellWin& w) {
    impl_->trace("show " + w.label);
    w.focus_when_shown = false;
    if (w.show_pending)
      show_held_window(w, "page");
    else
      gtk_widget_show(w.window);
    return Result<void>();
  });
}
Result<void> GtkShell::hide(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    // A hidden window is not shown later by its page's load.
    w.show_pending = false;
    if (w.show_bound) g_source_remove(w.show_bound);
    w.show_bound = 0;
    gtk_widget_hide(w.window);
    return Result<void>();
  });
}
Result<void> GtkShell::set_focus(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    // A window waiting for its page takes the focus when it is shown.
    if (w.show_pending) {
      w.focus_when_shown = true;
      return Result<void>();
    }
    gtk_window_present(GTK_WINDOW(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return Result<void>();
  });
}
Result<void> GtkShell::unminimize(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return Result<void>();
  });
}
Result<void> GtkShell::close(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    gtk_window_close(GTK_WINDOW(w.window));
    return Result<void>();
  });
}
Result<void> GtkShell::destroy(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    gtk_widget_destroy(w.window);
    return Result<void>();
  });
}
Result<void> GtkShell::maximize(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    gtk_window_maximize(GTK_WINDOW(w.window));
    w.maximized = true;
    return Result<void>();
  });
}
Result<void> GtkShell::unmaximize(std::string_view label) {
  return with_window<Result<void>>(*impl_, label, [](ShellWin& w) {
    gtk_window_unmaximize(GTK_WINDOW(w.window));
    w.maximized = false;
    return Result<void>();
  });
}
Result<bool> GtkShell::is_maximized(std::string_view label) {
  return with_window<Result<bool>>(*impl_, label, [](ShellWin& w) {
    return Result<bool>(w.maximized || gtk_window_is_maximized(GTK_WINDOW(w.window)));
  });
}
Result<bool> GtkShell::is_minimized(std::string_view label) {
  return with_window<Result<bool>>(*impl_, label, [](ShellWin& w) { return Result<bool>(w.minimized); });
}
Result<bool> GtkShell::is_visible(std::string_view label) {
  return with_window<Result<bool>>(*impl_, label,
                                   [](ShellWin& w) { return Result<bool>(gtk_widget_get_visible(w.window) != 0); });
}
Result<void> GtkShell::set_always_on_top(std::string_view label, bool on) {
  return with_window<Result<void>>(*impl_, label, [on](ShellWin& w) {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
    w.always_on_top = on;
    return Result<void>();
  });
}
Result<bool> GtkShell::is_always_on_top(std::string_view label) {
  return with_window<Result<bool>>(*impl_, label, [](ShellWin& w) { return Result<bool>(w.always_on_top); });
}
Result<void> GtkShell::set_outer_position(std::string_view label, PhysicalPosition pos) {
  return with_window<Result<void>>(*impl_, label, [pos](ShellWin& w) {
    const int s = scale_of(w);
    gtk_window_move(GTK_WINDOW(w.window), pos.x / s, pos.y / s);
    return Result<void>();
  });
}
Result<void> GtkShell::set_logical_size(std::string_view label, double width, double height) {
  return with_window<Result<void>>(*impl_, label, [=](ShellWin& w) {
    if (!(width >= 1) || !(height >= 1) || width > 1e6 || height > 1e6)
      return Result<void>::error("invalid window size");
    gtk_window_resize(GTK_WINDOW(w.window), static_cast<int>(std::lround(width)),
                      static_cast<int>(std::lround(height)));
    return Result<void>();
  });
}
Result<void> GtkShell::set_physical_size(std::string_view label, PhysicalSize size) {
  return with_window<Result<void>>(*impl_, label, [size](ShellWin& w) {
    const int s = scale_of(w);
    gtk_window_resize(GTK_WINDOW(w.window), std::max<int>(1, static_cast<int>(size.width) / s),
                      std::max<int>(1, static_cast<int>(size.height) / s));
    return Result<void>();
  });
}
Result<void> GtkShell::set_size_limits(std::string_view label, std::optional<PhysicalSize> min,
                                       std::optional<PhysicalSize> max) {
  return with_window<Result<void>>(*impl_, label, [&](ShellWin& w) {
    const int s = scale_of(w);
    GdkGeometry g{};
    int hints = 0;
    if (min) {
      g.min_width = static_cast<int>(min->width) / s;
      g.min_height = static_cast<int>(min->height) / s;
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (max) {
      g.max_width = static_cast<int>(max->width) / s;
      g.max_height = static_cast<int>(max->height) / s;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, hints ? &g : nullptr,
                                  static_cast<GdkWindowHints>(hints));
    return Result<void>();
  });
}
Result<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
  return with_window<Result<PhysicalPosition>>(*impl_, label, [](ShellWin& w) {
    const int s = scale_of(w);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkRectangle r{};
    if (gdk && gtk_widget_get_mapped(w.window)) {
      gdk_window_get_frame_extents(gdk, &r);
    } else {
      gtk_window_get_position(GTK_WINDOW(w.window), &r.x, &r.y);
    }
    return PhysicalPosition{r.x * s, r.y * s};
  });
}
Result<PhysicalPosition> GtkShell::inner_position(std::string_view label) {
  return with_window<Result<PhysicalPosition>>(*impl_, label, [](ShellWin& w) {
    const int s = scale_of(w);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    int x = 0, y = 0;
    if (gdk && gtk_widget_get_mapped(w.window)) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    }
    return PhysicalPosition{x * s, y * s};
  });
}
Result<PhysicalSize> GtkShell::inner_size(std::string_view label) {
  return with_window<Result<PhysicalSize>>(*impl_, label, [](ShellWin& w) {
    const int s = scale_of(w);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return PhysicalSize{static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)};
  });
}
Result<PhysicalSize> GtkShell::outer_size(std::string_view label) {
  return with_window<Result<PhysicalSize>>(*impl_, label, [](ShellWin& w) {
    const int s = scale_of(w);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkRectangle r{};
    if (gdk && gtk_widget_get_mapped(w.window)) {
      gdk_window_get_frame_extents(gdk, &r);
    } else {
      gtk_window_get_size(GTK_WINDOW(w.window), &r.width, &r.height);
    }
    return PhysicalSize{static_cast<uint32_t>(r.width * s), static_cast<uint32_t>(r.height * s)};
  });
}
Result<double> GtkShell::scale_factor(std::string_view label) {
  return with_window<Result<double>>(*impl_, label, [](ShellWin& w) { return Result<double>(scale_of(w)); });
}
Result<std::string> GtkShell::title(std::string_view label) {
  return with_window<Result<std::string>>(*impl_, label, [](ShellWin& w) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w.window));
    return Result<std::string>(t ? t : "");
  });
}

namespace {
MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  info.bounds = {g.x * s, g.y * s, static_cast<uint32_t>(g.width * s), static_cast<uint32_t>(g.height * s)};
  info.work_area = {wa.x * s, wa.y * s, static_cast<uint32_t>(wa.width * s), static_cast<uint32_t>(wa.height * s)};
  info.scale_factor = s;
  if (const char* model = gdk_monitor_get_model(m); model && *model) info.name = model;
  return info;
}
}  // namespace

std::vector<MonitorInfo> GtkShell::available_monitors() {
  return impl_->on_main([] {
    std::vector<MonitorInfo> out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(monitor_info(m));
    return out;
  });
}

Result<std::optional<MonitorInfo>> GtkShell::current_monitor(std::string_view label) {
  using R = Result<std::optional<MonitorInfo>>;
  return with_window<R>(*impl_, label, [](ShellWin& w) {
    GdkDisplay* d = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!d || !gdk) return R::error("the window has no native surface");
    GdkMonitor* m = gdk_display_get_monitor_at_window(d, gdk);
    return R(m ? std::optional<MonitorInfo>(monitor_info(m)) : std::nullopt);
  });
}

Result<std::optional<MonitorInfo>> GtkShell::primary_monitor() {
  using R = Result<std::optional<MonitorInfo>>;
  return impl_->on_main([] {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return R::error("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    return R(m ? std::optional<MonitorInfo>(monitor_info(m)) : std::nullopt);
  });
}

Result<void> GtkShell::emit(std::string_view label, std::string_view event, std::string_view payload_json,
                            std::string_view source) {
  // The receiving page parses the payload itself (see emit_to_window) and drops what it cannot parse, so
  // text that is not JSON is refused here, where the sender hears of it. Only checked, never built: a
  // whole music library is checked in one pass without a document. JSON text is UTF-8 as well, so it can
  // travel as a string.
  if (!json::accept(payload_json)) return Result<void>::error("event payload is not JSON");
  const std::string_view text = payload_json;
  return impl_->on_main([&]() -> Result<void> {
    if (label.empty()) {
      for (auto& [k, w] : impl_->windows) impl_->emit_to_window(*w, event, text, source);
      return Result<void>();
    }
    ShellWin* w = impl_->find(label);
    if (!w) return no_window(label);
    impl_->emit_to_window(*w, event, text, source);
    return Result<void>();
  });
}

#include "platform/shell/shell_test_control.inc"

}  // namespace vz
