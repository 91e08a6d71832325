// The start-up benchmark's reference: the least a WebKitGTK program does before its first paint. One
// window with one web view loads a blank page; after two animation frames of that page (the frame has
// been painted) the process ends at once with status 0. Any failure ends it with 1. With --stay it
// prints "painted" instead and keeps running (the reference of the idle memory).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <webkit2/webkit2.h>

namespace {

bool stay = false;

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool painted = value != nullptr && jsc_value_to_boolean(value);
  if (!stay || !painted) _exit(painted ? 0 : 1);
  std::printf("painted\n");
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* body = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
  gtk_widget_show_all(window);
  if (!stay)
    g_timeout_add_seconds(
        60, +[](gpointer) -> gboolean { _exit(1); }, nullptr);
  gtk_main();
  return 1;
}
