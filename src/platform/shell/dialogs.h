// Native message boxes and file dialogs.
// VZ_MESSAGE_BOX_LOG=<file> (tests only): every message box also appends one JSON line
// {"caption","text","kind"} to the file and is dismissed at once without being shown;
// VZ_MESSAGE_BOX_ANSWER=ok makes such a dismissed question answer yes (otherwise no).
// VZ_FILE_DIALOG_ANSWERS=<file> (tests only): file dialogs are not shown; each takes the first line of the
// file (a JSON array of the chosen paths; an empty array or no line is a cancel) and removes it; with
// VZ_FILE_DIALOG_LOG=<file> each request is appended as {"title","save","multiple","directory"}.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace vz {

enum class MessageKind { Info, Warning, Error };

// Blocking message box with one OK button, usable before the event loop runs; falls back to standard
// error when no display can be opened.
void show_message_box(const std::string& caption, const std::string& text, MessageKind kind);

struct MessageRequest {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  bool ok_cancel = false;
  std::optional<std::string> ok_label, cancel_label;
};
// Non-blocking: `done` receives true for OK/yes, on the event-loop thread.
void message_dialog_async(GtkWindow* parent, const MessageRequest& req, std::function<void(bool)> done);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};
// `done` receives the chosen paths (empty when cancelled), on the event-loop thread.
void file_dialog_async(GtkWindow* parent, const FileDialogRequest& req,
                       std::function<void(std::vector<std::string>)> done);

// True when test-mode dismissal is on (VZ_MESSAGE_BOX_LOG set).
bool message_boxes_logged();
void log_message_box(const std::string& caption, const std::string& text, MessageKind kind);

}  // namespace vz
