/*
 * Shows GTK message boxes and file choosers, each with a test path that is taken before any widget
 * is made and answers from the environment or from a file. The blocking box waits in a loop of its
 * own. The two asynchronous dialogs move the caller's callback to the heap and return; when a
 * response arrives, the handler runs the callback, then frees it and lets the dialog go. In the
 * test path the callback has already run when the function returns, so callers must cope with both
 * orders.
 */
#include "platform/shell/dialogs.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/path_text.h"
#include "platform/env/settings.h"

namespace vz {

namespace {
const char* kind_name(MessageKind k) {
  switch (k) {
    case MessageKind::Warning:
      return "warning";
    case MessageKind::Error:
      return "error";
    default:
      return "info";
  }
}
GtkMessageType message_type(MessageKind k) {
  switch (k) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    default:
      return GTK_MESSAGE_INFO;
  }
}
}  // namespace

bool message_boxes_logged() { return env_value("VZ_MESSAGE_BOX_LOG").has_value(); }

void log_message_box(const std::string& caption, const std::string& text, MessageKind kind) {
  auto file = env_value("VZ_MESSAGE_BOX_LOG");
  if (!file) return;
  std::ofstream out(*file, std::ios::app);
  // Indent -1 keeps the record on one line, and `replace` turns invalid UTF-8 into U+FFFD where
  // the default handler would throw.
  out << nlohmann::json{{"caption", caption}, {"text", text}, {"kind", kind_name(kind)}}.dump(
             -1, ' ', false, nlohmann::json::error_handler_t::replace)
      << "\n";
}

void show_message_box(const std::string& caption, const std::string& text, MessageKind kind) {
  if (message_boxes_logged()) {
    log_message_box(caption, text, kind);
    return;
  }
  // Unlike gtk_init, this returns false when no display opens instead of ending the process, and
  // calling it again later does no harm.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  // The text goes in through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(kind), GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
  gtk_dialog_run(GTK_DIALOG(d));
  // gtk_dialog_run leaves the dialog in place. The pending events are worked off after the destroy
  // because no main loop may follow to take the box off the screen.
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
}

void message_dialog_async(GtkWindow* parent, const MessageRequest& req, std::function<void(bool)> done) {
  if (message_boxes_logged()) {
    log_message_box(req.title, req.text, req.kind);
    // A box without a cancel button reports true whatever the answer setting holds.
    const bool yes = !req.ok_cancel || setting_text("VZ_MESSAGE_BOX_ANSWER", "") == "ok";
    done(yes);
    return;
  }
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(req.kind),
                                        GTK_BUTTONS_NONE, "%s", req.text.c_str());
  if (!req.title.empty()) gtk_window_set_title(GTK_WINDOW(d), req.title.c_str());
  if (req.ok_cancel)
    gtk_dialog_add_button(GTK_DIALOG(d), req.cancel_label ? req.cancel_label->c_str() : "Отмена", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), req.ok_label ? req.ok_label->c_str() : "OK", GTK_RESPONSE_OK);
  // Only a question blocks the parent window; a plain notice leaves it usable.
  gtk_window_set_modal(GTK_WINDOW(d), req.ok_cancel);
  // The dialog outlives this call and a GTK signal carries just a raw pointer, so the handler
  // takes ownership of this copy.
  auto* cb = new std::function<void(bool)>(std::move(done));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     // Closing the window by its title bar arrives as a different response and so
                     // counts as false, even with a single OK button.
                     auto* f = static_cast<std::function<void(bool)>*>(data);
                     (*f)(response == GTK_RESPONSE_OK);
                     delete f;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   cb);
  gtk_widget_show_all(d);
}

namespace {
// Test answers: takes the first line of the answers file (a JSON array of paths) and writes the rest back.
std::vector<std::string> take_file_dialog_answer(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  in.close();
  std::vector<std::string> chosen;
  // A missing or empty file ends here and is not rewritten.
  if (lines.empty()) return chosen;
  // With exceptions off, a malformed line parses to a discarded value, which is no array: it acts
  // as a cancel and is still used up.
  const auto answer = nlohmann::json::parse(lines.front(), nullptr, false);
  if (answer.is_array())
    for (const auto& path : answer)
      if (path.is_string()) chosen.push_back(path.get<std::string>());
  // Of three answers the second and third are written back, so the next dialog takes the former
  // second one.
  std::ofstream out(file, std::ios::trunc);
  for (size_t i = 1; i < lines.size(); ++i) out << lines[i] << "\n";
  return chosen;
}
}  // namespace

void file_dialog_async(GtkWindow* parent, const FileDialogRequest& req,
                       std::function<void(std::vector<std::string>)> done) {
  if (auto answers = env_value("VZ_FILE_DIALOG_ANSWERS")) {
    if (auto log = env_value("VZ_FILE_DIALOG_LOG")) {
      std::ofstream out(*log, std::ios::app);
      out << nlohmann::json{{"title", req.title},
                            {"save", req.save},
                            {"multiple", req.multiple},
                            {"directory", req.directory}}
                 .dump()
          << "\n";
    }
    done(take_file_dialog_answer(*answers));
    return;
  }
  // `save` wins when `directory` is set as well.
  GtkFileChooserAction action = req.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* n =
      gtk_file_chooser_native_new(req.title.empty() ? nullptr : req.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(n);
  // GTK does not allow multiple selection in save mode.
  gtk_file_chooser_set_select_multiple(fc, req.multiple && !req.save);
  if (req.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (req.default_path && !req.default_path->empty()) {
    const std::string start = text_to_path(*req.default_path);
    GFile* f = g_file_new_for_path(start.c_str());
    // An existing folder is opened itself. For any other path the parent is opened and, when
    // saving, the last part becomes the suggested name: "/music/set.json" opens "/music" and
    // suggests "set.json".
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder_file(fc, f, nullptr);
    } else {
      GFile* parent_dir = g_file_get_parent(f);
      if (parent_dir) {
        gtk_file_chooser_set_current_folder_file(fc, parent_dir, nullptr);
        g_object_unref(parent_dir);
      }
      gchar* base = g_file_get_basename(f);
      if (req.save && base) gtk_file_chooser_set_current_name(fc, base);
      g_free(base);
    }
    g_object_unref(f);
  }
  for (const auto& filter : req.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, filter.name.c_str());
    // Extensions are given without the dot: "json" becomes "*.json".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(ff, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, ff);
  }
  auto* cb = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(n, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* f = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                     std::vector<std::string> out;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       // The caller owns both the names and the list, so each name is freed after
                       // its conversion and the list after the loop.
                       for (GSList* l = files; l; l = l->next) {
                         out.emplace_back(path_to_text(static_cast<char*>(l->data)));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                     }
                     (*f)(std::move(out));
                     delete f;
                     // The native chooser is no widget and no window owns it; the reference from
                     // its creation kept it alive until now.
                     g_object_unref(dialog);
                   }),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
}

}  // namespace vz
