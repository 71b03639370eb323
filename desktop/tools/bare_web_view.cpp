// A bare web view: a GTK window of the client's size holding one WebKitGTK view made as the
// client makes its own, showing about:blank. scripts/measure-memory compares the client's memory
// with it, so what it reports is what our program and page add to the web engine's own cost. Its
// website data stays in memory: it keeps nothing between runs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app/app_config.hpp"
#include "desktop/shell/gtk_web_settings.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebView* view = vuru::desktop::shell::create_web_view(vuru::desktop::shell::create_web_context(std::nullopt), nullptr, {});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), vuru::desktop::config::kMainWindowWidth,
                              vuru::desktop::config::kMainWindowHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
