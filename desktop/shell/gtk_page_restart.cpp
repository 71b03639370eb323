/*
 * Decides what follows the end of a view's web process. An end asked for through the API is left
 * alone; otherwise PageRestarts either lets the page load again at once or, when it allows no
 * more, a dialog takes over and waits for the user. The dialog's state is a heap StoppedPage,
 * reached by the response handler and kept on the view as a marker. The automatic reload and the
 * one the user asks for both go through load_again.
 */
#include "desktop/shell/gtk_page_restart.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <utility>

#include "core/log/log.hpp"
#include "desktop/app/app_config.hpp"

namespace vuru::desktop::shell {
namespace {

namespace log = core::log;

// Positive ids cannot collide with GTK's own responses, which are negative: Escape or the close
// button gives GTK_RESPONSE_DELETE_EVENT (-4), which matches neither.
constexpr gint kReloadResponse = 1;
constexpr gint kQuitResponse = 2;

void load_again(WebKitWebView* view, WebProcessEnd why) {
  const char* shown = webkit_web_view_get_uri(view);
  const std::string page = page_after_web_process_end(shown != nullptr ? shown : "", main_window_address(), config::uses_dev_server(), why);
  log::info(log::kDesktopTarget, "重新加载页面");
  webkit_web_view_load_uri(view, page.c_str());
}

// The dialog that stands for the page while it is not loaded again; one at a time.
struct StoppedPage {
  WebKitWebView* view;
  WebProcessEnd why;
  // Borrowed from the caller, so it must outlive the dialog; the user's reload calls clear()
  // through it.
  PageRestarts* restarts;
  std::function<void()> quit;
  GtkWidget* dialog = nullptr;
};

void on_stopped_page_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* stopped = static_cast<StoppedPage*>(data);
  // Escape and the window's close button leave the dialog up: the page behind it is gone.
  if (response != kReloadResponse && response != kQuitResponse) return;
  // Taken off first, so that show_stopped_page can open a new dialog if the page stops again.
  g_object_set_data(G_OBJECT(stopped->view), "vuru-stopped-page", nullptr);
  if (response == kReloadResponse) {
    log::info(log::kDesktopTarget, "用户要求重新加载已停止的页面");
    // The user asked: the loads after the next ends of the process are counted afresh.
    stopped->restarts->clear();
    load_again(stopped->view, stopped->why);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    return;
  }
  log::info(log::kDesktopTarget, "页面已停止，用户选择退出");
  // Copied out because the signal connection owns `stopped` and ends with the dialog; the call
  // after the destroy must not depend on it.
  auto quit = stopped->quit;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  quit();
}

void show_stopped_page(WebKitWebView* view, WebProcessEnd why, PageRestarts& restarts, std::function<void()> quit) {
  if (g_object_get_data(G_OBJECT(view), "vuru-stopped-page") != nullptr) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // gtk_widget_get_toplevel gives the topmost ancestor even when that is no window, as for a view
  // not placed in one; the dialog then has no parent.
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                             "页面进程在短时间内多次意外结束");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "为避免反复出错，窗口已停止自动重新加载页面，当前窗口中的内容已失效。隧道、本地路由和登录会话仍在运行。\n\n"
      "选择“重新加载”再试一次，或选择“退出”结束 Vexlin Vuru。");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "退出", kQuitResponse);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "重新加载", kReloadResponse);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kReloadResponse);
  gtk_window_set_title(GTK_WINDOW(dialog), kPageStoppedTitle);
  // A message dialog is named by its kind ("Error") for assistive tools; its title says more.
  atk_object_set_name(gtk_widget_get_accessible(dialog), kPageStoppedTitle);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* stopped = new StoppedPage{view, why, &restarts, std::move(quit), dialog};
  g_object_set_data(G_OBJECT(view), "vuru-stopped-page", stopped);
  // The connection owns `stopped`: the closure's notify deletes it once the dialog's handler is
  // gone.
  g_signal_connect_data(dialog, "response", G_CALLBACK(&on_stopped_page_answered), stopped,
                        [](gpointer data, GClosure*) { delete static_cast<StoppedPage*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
  if (GtkWidget* reload = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kReloadResponse)) gtk_widget_grab_focus(reload);
}

}  // namespace

void restart_page_after_web_process_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        PageRestarts& restarts, std::function<void()> quit) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Any reason left other than the memory limit counts as a crash.
  const WebProcessEnd why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::exceeded_memory_limit
                                                                              : WebProcessEnd::crashed;
  if (!restarts.try_restart(std::chrono::steady_clock::now())) {
    log::error(log::kDesktopTarget, "页面进程在短时间内多次结束，不再重新加载页面",
               {{"restarts", std::to_string(PageRestarts::kMaxRestarts)}});
    show_stopped_page(view, why, restarts, std::move(quit));
    return;
  }
  load_again(view, why);
}

}  // namespace vuru::desktop::shell
