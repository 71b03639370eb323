// The GTK 3 / WebKitGTK 4.1 side of the desktop client: the main window and its web view, the
// application scheme that serves the embedded front end and carries the page's IPC (its calls,
// and the polls that take replies and events to it), and the built-in plug-ins the page may
// call. Everything here runs on the GTK thread; work from the worker runtime reaches it only
// through post_to_gtk().

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/heap_give_back.hpp"
#include "core/common/thread_name.hpp"
#include "core/log/log.hpp"
#include "desktop/app/app_config.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app/blocking_pool.hpp"
#include "desktop/app/program_icon.hpp"
#include "desktop/app/restart.hpp"
#include "desktop/app/worker_runtime.hpp"
#include "desktop/assets/asset_server.hpp"
#include "desktop/assets/asset_table.hpp"
#include "desktop/autostart/autostart.hpp"
#include "desktop/ipc/event_plugin.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/composition/command_contexts.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/ipc/permissions.hpp"
#include "desktop/composition/quit.hpp"
#include "desktop/composition/setup.hpp"
#include "desktop/composition/start_failure.hpp"
#include "desktop/notifications/libnotify_notifier.hpp"
#include "desktop/tray/indicator_tray.hpp"
#include "desktop/shell/gtk_dialogs.hpp"
#include "desktop/shell/gtk_page_restart.hpp"
#include "desktop/shell/gtk_start_signals.hpp"
#include "desktop/shell/gtk_web_settings.hpp"
#include "desktop/shell/web_data_folders.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "platform/data_folder.hpp"
#include "desktop/shell/ipc_bridge_script.hpp"
#include "desktop/shell/page_channel.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/single_instance.hpp"

namespace vuru::desktop::shell {
namespace {

namespace log = core::log;

constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
constexpr int kContextFailedExitCode = 101;
constexpr int kStartFailedExitCode = 1;
constexpr const char* kMainLabel = "main";
// How often the freed memory of a peak (an import, a burst of replies or connections) is looked at
// and given back; the heaps keep freed memory for the hot paths between two looks.
constexpr guint kHeapGiveBackSeconds = 5;
// The development server's origin as the page's location reports it.
constexpr const char* kDevServerOrigin = "http://localhost:1420";

// Queues `fn` on the GTK thread's main context. Safe from any thread; always queued, never run
// inline, so everything posted runs in the order it was posted. Returns the source's id.
guint attach_to_gtk(GSource* source, std::function<void()> fn) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  const guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}

void post_to_gtk(std::function<void()> fn) { (void)attach_to_gtk(g_idle_source_new(), std::move(fn)); }

// Queues `fn` on the GTK thread's main context to run once `delay_ms` have passed. Safe from any
// thread.
void post_to_gtk_after(unsigned delay_ms, std::function<void()> fn) {
  (void)attach_to_gtk(g_timeout_source_new(delay_ms), std::move(fn));
}

// Shows a start's end in a window of its own (its main line, what happened and what to do) until
// the user closes it or gtk_main_quit() is called.
void run_start_notice(const std::string& title, const std::string& reason, const std::string& advice) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s\n\n%s", reason.c_str(), advice.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::kMainWindowTitle).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer) { gtk_main_quit(); }), nullptr);
  // Held: closing the window (its close button, Escape) destroys the dialog before gtk_main returns.
  g_object_ref(dialog);
  gtk_widget_show(dialog);
  gtk_main();
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
}

// A start that found an instance running and could not hand over to it says so, until the user
// closes the notice or a stop signal comes; without a display the log alone tells it.
void show_unreachable_instance(const InstanceUnreachable& failure, const StartStopSignals& signals) {
  if (!gtk_init_check(nullptr, nullptr) || signals.is_stop_requested()) return;
  const InstanceNotice notice = instance_unreachable_notice(failure);
  const guint watch = g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        if (static_cast<const StartStopSignals*>(data)->is_stop_requested()) gtk_main_quit();
        return G_SOURCE_CONTINUE;
      },
      const_cast<StartStopSignals*>(&signals));
  run_start_notice(notice.title, notice.reason, notice.advice);
  g_source_remove(watch);
}

// The page channel's loop: the GTK thread's main context.
class GtkPageLoop final : public PageLoop {
 public:
  void post(std::function<void()> fn) override { post_to_gtk(std::move(fn)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    post_to_gtk_after(static_cast<unsigned>(delay.count()), std::move(fn));
  }
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) override {
    return attach_to_gtk(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(fn));
  }
  void cancel_timer(TimerId timer) override { g_source_remove(static_cast<guint>(timer)); }
};

// The parts of the application context that the shell is handed at start.
struct AppContext {
  const ipc::PermissionTable* permissions = nullptr;
  const assets::AssetTable* assets = nullptr;
  std::string_view security_policy;
};

// Builds the context on its own thread with an 8 MiB stack, as the shell's start-up does.
AppContext build_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  AppContext context;
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        core::name_this_thread("vuru-context");
        auto* c = static_cast<AppContext*>(out);
        c->permissions = &commands::permission_table();
        c->assets = &assets::embedded_asset_table();
        c->security_policy = config::configured_security_policy();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::exit(kContextFailedExitCode);
  }
  pthread_join(thread, nullptr);
  if (context.permissions == nullptr || context.assets == nullptr) {
    std::fprintf(stderr, "creating the generated application context failed during creation\n");
    std::exit(kContextFailedExitCode);
  }
  return context;
}

std::string gerror_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// How long a worker waits for the GTK thread to answer a question about the window; past it the
// answer counts as unknown (the GTK loop may already have ended).
constexpr auto kWindowQueryTimeout = std::chrono::seconds(2);

// Asks `query` on the GTK thread and waits for the answer; nothing when it does not come.
std::optional<bool> ask_gtk(std::thread::id gtk_thread, std::function<std::optional<bool>()> query) {
  if (std::this_thread::get_id() == gtk_thread) return query();
  auto answer = std::make_shared<std::promise<std::optional<bool>>>();
  auto future = answer->get_future();
  post_to_gtk([answer, query = std::move(query)] { answer->set_value(query()); });
  if (future.wait_for(kWindowQueryTimeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The folder of the pages' website data in the client's private data folder, made private; none
// (the data then stays in memory) when there is no data folder or it cannot be made.
std::optional<std::filesystem::path> private_web_data_folder() {
  const auto data_folder = platform::vuru_data_folder();
  if (!data_folder) return std::nullopt;
  const std::filesystem::path folder = web_data_folder(*data_folder);
  if (auto failed = make_private_web_folder(folder)) {
    log::warn(log::kDesktopTarget, "无法创建网页数据目录，网页数据只保存在内存中",
              {{"path", folder.string()}, {"error", failed.message()}});
    return std::nullopt;
  }
  return folder;
}

class GtkShell final : public AppHandle, public ipc::BuiltinPlugins {
 public:
  // Made on the thread that runs GTK.
  GtkShell(WorkerRuntime& runtime, AutostartEntry& autostart, std::vector<std::string> args, AppContext context,
           TestHooks hooks)
      : AppHandle{runtime, autostart, std::move(args)}, context_{context}, hooks_{hooks} {}

  int exit_code() const noexcept { return exit_code_; }

  // Draws the frame key, registers the scheme, then creates the main window hidden and centred with
  // its web view. Without a key no bridge is installed and no window is made.
  core::CoreResult<void> create_main_window() {
    frame_keys_ = FrameKeys::draw();
    if (!frame_keys_) return core::CoreError::io(std::errc::io_error, std::string(kFrameKeyUnavailable));
    web_context_ = create_web_context(private_web_data_folder());
    WebKitWebContext* web_context = web_context_;
    webkit_web_context_register_uri_scheme(web_context, std::string(config::kAppScheme).c_str(), &GtkShell::on_scheme_request,
                                           this, nullptr);
    if (hooks_.automation) {
      // Before the view is made: WebKit warns about a view for automation in a context without it.
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kAppScheme).c_str());

    // The bridge talks to the program through the scheme alone (calls and polls), never through a
    // script message handler or a script call: either would make WebKit turn what crosses into
    // JavaScript values, and bring a whole JavaScript engine into this process for it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    content_ = content;
    install_bridge();

    // With the dev server the inspector can be opened from the page's menu at any time.
    const bool developer_extras =
        config::uses_dev_server() && !prepare_inspector_folders(g_get_user_data_dir(), g_get_user_cache_dir());
    // Page console lines go to standard output with the debug log, as a diagnostic.
    view_ = create_web_view(web_context, content, {.console_to_stdout = log::enabled(log::Level::debug, log::kDesktopTarget),
                                      .developer_extras = developer_extras,
                                      .controlled_by_automation = hooks_.automation});
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(config::kMainWindowTitle).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config::kMainWindowWidth, config::kMainWindowHeight);
    GdkGeometry hints{};
    hints.min_width = config::kMainWindowMinWidth;
    hints.min_height = config::kMainWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);

    webkit_web_view_load_uri(view_, main_window_address().c_str());
    return {};
  }

  // SIGTERM and SIGINT run the tray's stop sequence. GLib takes the signal and calls back on the
  // main loop, so the handler may do anything; the sources stay, so a signal that comes while the
  // sequence runs is taken the same way and changes nothing.
  void watch_stop_signals() {
    g_unix_signal_add(SIGTERM, &GtkShell::on_sigterm, this);
    g_unix_signal_add(SIGINT, &GtkShell::on_sigint, this);
  }

  // Later starts are served on the lock's own thread, so that a slow one never holds up the
  // window; each one served shows the window, on this thread.
  void watch_later_starts(InstanceLock& lock) {
    lock.serve_later_starts([this] {
      post_to_gtk([this] {
        log::debug(log::kDesktopTarget, "程序再次启动，显示主窗口");
        show_main_window();
      });
    });
  }

  // Tells the user why the start ends, in a window of its own, until they close it or a stop
  // signal asks for the exit. The main window goes first, so that nothing shows it meanwhile.
  void show_start_failure(const composition::StartFailureNotice& notice) {
    if (window_ != nullptr) gtk_widget_destroy(window_);  // on_destroy forgets it
    run_start_notice(notice.title, notice.reason, notice.advice);
  }

  // AppHandle.
  void show_main_window() override {
    if (!on_gtk_thread()) return post_to_gtk([this] { show_main_window(); });
    if (window_ == nullptr) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  core::Result<void, WindowError> hide_main_window() override {
    if (!on_gtk_thread()) {
      // Off the GTK thread the hide is queued; GTK's hide itself cannot fail.
      post_to_gtk([this] { (void)hide_main_window(); });
      return {};
    }
    if (window_ == nullptr) return WindowError{WindowError::Kind::not_found, {}};
    gtk_widget_hide(window_);
    return {};
  }

  core::Result<bool, WindowError> is_main_window_visible() override {
    auto visible = ask_gtk(gtk_thread_, [this]() -> std::optional<bool> {
      if (window_ == nullptr) return std::nullopt;
      return gtk_widget_get_visible(window_) == TRUE;
    });
    if (!visible) return WindowError{WindowError::Kind::not_found, {}};
    return *visible;
  }

  core::Result<void, WindowError> open_main_window_devtools() override {
    const auto has_view = ask_gtk(gtk_thread_, [this]() -> std::optional<bool> {
      if (window_ == nullptr || view_ == nullptr) return std::nullopt;
      return true;
    });
    if (!has_view) return WindowError{WindowError::Kind::not_found, {}};
    post_to_gtk([this] {
      if (view_ == nullptr) return;
      if (auto failed = prepare_inspector_folders(g_get_user_data_dir(), g_get_user_cache_dir())) {
        log::warn(log::kDesktopTarget, "无法为开发者工具准备私有数据目录，开发者工具未打开",
                  {{"error", failed.message()}});
        return;
      }
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
      auto* inspector = webkit_web_view_get_inspector(view_);
      if (!is_inspector_watched_) {
        // WebKit docks the tools into a large enough view; they move to a window of their own.
        g_signal_connect(inspector, "attach", G_CALLBACK(&GtkShell::on_inspector_attach), nullptr);
        is_inspector_watched_ = true;
      }
      webkit_web_inspector_show(inspector);
    });
    return {};
  }

  // Focus and visibility of the window "main", for the notifications and the resource monitor.
  class WindowProbe final : public notifications::MainWindowProbe {
   public:
    explicit WindowProbe(GtkShell& shell) : shell_{shell} {}
    std::optional<bool> has_focus() override {
      return ask_gtk(shell_.gtk_thread_, [this]() -> std::optional<bool> {
        if (shell_.window_ == nullptr) return std::nullopt;
        return gtk_window_is_active(GTK_WINDOW(shell_.window_)) == TRUE;
      });
    }
    std::optional<bool> is_visible() override {
      return ask_gtk(shell_.gtk_thread_, [this]() -> std::optional<bool> {
        if (shell_.window_ == nullptr) return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(shell_.window_);
        const bool iconified = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return gtk_widget_get_visible(shell_.window_) == TRUE && !iconified;
      });
    }

   private:
    GtkShell& shell_;
  };

  core::Result<void, std::string> open_url(std::string_view url) override {
    const std::string target = hooks_.rewrite_opened_url ? hooks_.rewrite_opened_url(url) : std::string(url);
    if (!hooks_.opened_urls_file.empty()) {
      std::ofstream out(hooks_.opened_urls_file, std::ios::app);
      out << target << '\n';
      if (!out.flush()) return "cannot write " + hooks_.opened_urls_file.string();
      return {};
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) return gerror_text(error);
    return {};
  }

  core::Result<void, std::string> open_directory(const std::filesystem::path& directory) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(directory.c_str(), nullptr, &error);
    if (uri == nullptr) return gerror_text(error);
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) return gerror_text(error);
    return {};
  }

  void exit(int code) override {
    post_to_gtk([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  // BuiltinPlugins.
  bool run(std::string_view plugin, std::string_view command, AppHandle& app, ipc::Invocation& invocation) override {
    if (plugin == "event") return events_.run(command, app, invocation);
    if (plugin == "dialog") return run_file_dialog(window_ != nullptr ? GTK_WINDOW(window_) : nullptr, command, app, invocation);
    if (plugin == "app") {
      if (command == "name") return resolve(invocation, config::kProductName);
      if (command == "version") return resolve(invocation, config::kVersion);
      if (command == "identifier") return resolve(invocation, config::kIdentifier);
      if (command == "runtime_version") {
        const std::string version = std::to_string(webkit_get_major_version()) + "." +
                                    std::to_string(webkit_get_minor_version()) + "." +
                                    std::to_string(webkit_get_micro_version());
        return resolve(invocation, version);
      }
      return false;
    }
    if (plugin == "window" && command == "title") {
      return resolve(invocation, window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : "");
    }
    return false;
  }

  bool is_listened(std::string_view event) const override { return events_.is_listened(kMainLabel, event); }

 protected:
  void deliver_event(std::string_view event, const boost::json::value& payload) override {
    // Most events of a tunnelled request go to topics no page listens to (http-worker, capture
    // with the Network page closed): they are neither written out nor handed to the GTK thread.
    // Asked again here for the emissions that do not pass the forwarder, and on the GTK side,
    // since a page may stop listening in between.
    if (!events_.is_listened(kMainLabel, event)) return;
    channel_.emit(event, ipc::json_text(payload));
  }

 private:
  bool on_gtk_thread() const { return std::this_thread::get_id() == gtk_thread_; }
  static bool resolve(ipc::Invocation& invocation, std::string_view text) {
    invocation.reply.resolve(boost::json::string(text));
    return true;
  }

  // The bridge for the next document, in place of the one before.
  void install_bridge() {
    const std::string dev_origin = config::uses_dev_server() ? kDevServerOrigin : "";
    const std::string script = ipc_bridge_script(frame_keys_->next_key(), config::kAppOrigin, dev_origin);
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_remove_all_scripts(content_);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
  }

  // The page's document is gone (a new one, or its process ended): its subscriptions, its held
  // poll (nothing reads the answer) and what still waited for it go with it, so that nothing
  // gathers for a page that will never poll.
  void forget_page() {
    events_.forget_webview(kMainLabel);
    channel_.forget_page();
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded the memory limit"
                                                                            : "ended by the program";
    log::warn(log::kDesktopTarget, "页面进程已结束", {{"reason", why}});
    auto* shell = static_cast<GtkShell*>(self);
    shell->forget_page();
    restart_page_after_web_process_end(view, reason, shell->page_restarts_,
                                       [shell] { (void)composition::request_quit(*shell, "the stopped page's 退出"); });
  }

  // A call or poll of the bridge. Only the main window's view asks; a call without the frame key is
  // dropped like any other (handle_page_message), a poll without it is refused.
  void on_ipc_request(WebKitURISchemeRequest* request, std::string_view path) {
    if (webkit_uri_scheme_request_get_web_view(request) != view_ || view_ == nullptr) {
      return finish_request_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the main window");
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
      return finish_request_error(request, G_IO_ERROR_NOT_SUPPORTED, "IPC requests are POST");
    }
    const std::string body = request_body(request);
    if (path == kIpcPollPath) {
      const auto poll = parse_poll_request(body);
      if (!poll || !ipc::is_frame_key(poll->offered_key, frame_keys_->page_key())) {
        log::warn(log::kDesktopTarget, "IPC 轮询不是来自应用页面，已拒绝");
        return finish_request_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the program's page");
      }
      g_object_ref(request);
      return channel_.hold_poll(PagePoll{[request](PageDelivery delivery) {
                                  finish_ipc_request(request, std::move(delivery));
                                  g_object_unref(request);
                                }},
                                poll->taken);
    }
    if (path == kIpcProbePath) {
      if (!ipc::is_frame_key(body, frame_keys_->page_key())) {
        log::warn(log::kDesktopTarget, "IPC 询问不是来自应用页面，已拒绝");
        return finish_request_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the program's page");
      }
      return finish_ipc_request(request, std::make_shared<const std::string>(
                                              probe_answer(channel_.last_call_taken(), channel_.deliveries())));
    }
    for (std::string_view call : posted_calls(body)) handle_page_message(call);
    finish_ipc_request(request, std::make_shared<const std::string>());
  }

  // The whole body of a request, which WebKit hands over in memory.
  static std::string request_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    char chunk[64 * 1024];
    for (;;) {
      const gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
      if (got <= 0) break;
      body.append(chunk, static_cast<std::size_t>(got));
    }
    g_object_unref(stream);
    return body;
  }

  static void finish_request_error(WebKitURISchemeRequest* request, int code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  // Answers `request` with 200, `text` as its body (no copy made) and `headers` beside the type.
  static void finish_with_body(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> text,
                               const char* content_type, std::initializer_list<std::pair<const char*, const char*>> headers) {
    using Held = std::shared_ptr<const std::string>;
    auto* body = new Held(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func((*body)->data(), (*body)->size(), [](gpointer b) { delete static_cast<Held*>(b); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      if (value != nullptr) soup_message_headers_append(soup_headers, name, value);
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Answers an IPC request with `text` (JSON, or nothing for a call).
  static void finish_ipc_request(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> text) {
    // The development server's page is of another origin; the shipped page is the scheme's own.
    finish_with_body(request, std::move(text), "application/json; charset=utf-8",
                     {{"Cache-Control", "no-store"},
                      {"Access-Control-Allow-Origin", config::uses_dev_server() ? kDevServerOrigin : nullptr}});
  }

  // The sink may still run when the runtime drops its tasks after the window is gone, never after
  // the shell: the tasks end before it (run_client_with). What it posts never runs once the GTK
  // loop has ended.
  // The reply goes to the page load that made the call, never to a later one.
  ipc::Reply make_reply(std::uint64_t id, std::string command) {
    return ipc::Reply{[this, page_load = channel_.page_load(), id, command = std::move(command)](bool resolved, std::string json) {
      log::debug(log::kDesktopTarget, "IPC 调用已应答", {{"command", command}, {"resolved", resolved ? "true" : "false"}});
      channel_.settle(page_load, id, resolved, json);
    }};
  }

  void handle_page_message(std::string_view text) {
    auto call = ipc::parse_page_call(text);
    if (!call) {
      log::warn(log::kDesktopTarget, "无法解析页面的 IPC 消息", {{"error", call.error()}});
      return;
    }
    const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    // Only the bridge of the program's own top frame knows the key; a message from any other frame
    // is dropped unanswered (a reply would settle a call of the real page).
    auto caller = ipc::page_caller(*call, frame_keys_->page_key(), kMainLabel, page != nullptr ? page : "",
                                   config::uses_dev_server());
    if (!caller) {
      log::warn(log::kDesktopTarget, "IPC 消息不是来自应用页面，已丢弃", {{"command", call->command}});
      return;
    }
    // A call sent again by a bridge that lost the answer to its request, though it had come.
    if (!channel_.take_call(call->id)) {
      log::debug(log::kDesktopTarget, "IPC 调用已接收过，不再执行", {{"command", call->command}});
      return;
    }
    log::debug(log::kDesktopTarget, "IPC 调用", {{"command", call->command}});
    ipc::Invocation invocation{call->command, std::move(call->payload), kMainLabel, make_reply(call->id, call->command)};
    ipc::route_invocation(*this, *this, *context_.permissions, *caller, std::move(invocation));
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && (path == kIpcCallPath || path == kIpcPollPath || path == kIpcProbePath)) {
      return shell->on_ipc_request(request, path);
    }
    auto served = assets::serve_asset(*shell->context_.assets, path != nullptr ? path : "",
                                      shell->context_.security_policy);
    if (!served) {
      // A page that cannot get its nonces is answered with an error, never served without them.
      const auto code = served.error().kind == assets::AssetError::Kind::not_found ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED;
      GError* error = g_error_new_literal(G_IO_ERROR, code, served.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish_with_body(request, std::make_shared<const std::string>(std::move(served->body)), served->content_type.c_str(),
                     {{"Content-Security-Policy", served->security_policy ? served->security_policy->c_str() : nullptr}});
  }

  // The web view never leaves the program's own origin; links to elsewhere go through the opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    if (target == "about:blank" || ipc::is_app_page(target, config::uses_dev_server())) return FALSE;
    // The query and fragment may hold tokens; they stay out of the log.
    log::warn(log::kDesktopTarget, "已阻止页面导航到应用之外",
              {{"uri", std::string(target.substr(0, target.find_first_of("?#")))}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A new document has its own bridge: what the old one subscribed to, asked for or was still
    // to be given is gone. The document has the key of the bridge installed before it; the next one
    // gets a new one.
    if (event == WEBKIT_LOAD_COMMITTED) {
      shell->forget_page();
      if (shell->frame_keys_->page_committed()) {
        shell->install_bridge();
      } else {
        log::warn(log::kDesktopTarget, "无法为下一个页面生成新的 IPC 密钥，沿用当前密钥");
      }
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(view);
      log::debug(log::kDesktopTarget, "主窗口页面已加载", {{"uri", uri != nullptr ? uri : ""}});
    }
  }

  // Lets WebKit dock the tools, then moves them into their own window once the dock is done.
  static gboolean on_inspector_attach(WebKitWebInspector* inspector, gpointer) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* held = static_cast<WebKitWebInspector*>(data);
          if (webkit_web_inspector_is_attached(held)) webkit_web_inspector_detach(held);
          g_object_unref(held);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(inspector));
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto decision = composition::on_main_window_close_request(*shell);
    return decision == composition::CloseDecision::allow ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
  }

  // A stop never waits on an unlock prompt of the keyring.
  static gboolean on_sigterm(gpointer self) {
    platform::stop_secret_service_prompts();
    (void)composition::request_quit(*static_cast<GtkShell*>(self), "SIGTERM");
    return G_SOURCE_CONTINUE;
  }

  // A WebDriver session drives the main window's one view; it asks for no other.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kMainWindowTitle).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_view), self);
  }
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
  }

  static gboolean on_sigint(gpointer self) {
    platform::stop_secret_service_prompts();
    (void)composition::request_quit(*static_cast<GtkShell*>(self), "SIGINT");
    return G_SOURCE_CONTINUE;
  }

  AppContext context_;
  TestHooks hooks_;
  std::optional<FrameKeys> frame_keys_;  // set by create_main_window
  GtkWidget* window_ = nullptr;
  // The one context of the client's pages; it lives as long as the process, as WebKit's default does.
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool is_inspector_watched_ = false;  // GTK thread only
  // The view's scripts; held for the process's life, as the context is: each commit puts the next
  // document's bridge in it.
  WebKitUserContentManager* content_ = nullptr;
  ipc::EventPlugin events_;
  GtkPageLoop page_loop_;
  PageChannel channel_{page_loop_, [this](std::string_view event) { return events_.is_listened(kMainLabel, event); }};
  PageRestarts page_restarts_;  // GTK thread only
  int exit_code_ = 0;
  const std::thread::id gtk_thread_ = std::this_thread::get_id();
};

// The icon of the program's notifications: the picture file beside the program, which the
// notification service finds also when the icon theme folder is not one it searches (a build
// tree); else the themed name of an installed copy.
std::string notification_icon(const std::optional<std::filesystem::path>& theme_folder) {
  const auto file = theme_folder ? program_icon_file(*theme_folder) : std::nullopt;
  if (!file) return std::string(kProgramIconName);
  gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::string(kProgramIconName);
  std::string text{uri};
  g_free(uri);
  return text;
}

// Every window of the program gets the program's icon. Its theme folder joins the icon theme's
// search path when it is not there already (a build tree, or an install outside /usr).
void use_program_icon(const std::optional<std::filesystem::path>& theme_folder) {
  if (theme_folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool is_known = false;
    for (gint i = 0; i < count; ++i) is_known = is_known || theme_folder->string() == paths[i];
    g_strfreev(paths);
    if (!is_known) gtk_icon_theme_append_search_path(theme, theme_folder->c_str());
  }
  gtk_window_set_default_icon_name(std::string(kProgramIconName).c_str());
}

}  // namespace

int run_client(const std::vector<std::string>& args) { return run_client_with(args, {}); }

int run_client_with(const std::vector<std::string>& args, composition::StateFactory make_state, TestHooks hooks) {
  // From the first step to the end of the setup: a stop signal before the loop's own watches exist
  // would otherwise end the process by its default action. Those watches do not see a signal that
  // came before them; such a stop is served below.
  StartStopSignals start_signals;
  auto role = acquire_instance(args);
  if (!role) {
    std::ostringstream why;
    why << role.error();
    log::error(log::kDesktopTarget, "Vexlin Vuru 工作台桌面客户端启动失败", {{"error", why.str()}});
    show_unreachable_instance(role.error(), start_signals);
    return kStartFailedExitCode;
  }
  if (std::holds_alternative<HandedOver>(*role)) return 0;
  InstanceLock& instance = std::get<InstanceLock>(*role);

  const AppContext context = build_context();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    log::error(log::kDesktopTarget, "Vexlin Vuru 工作台桌面客户端启动失败",
               {{"error", "cannot open the display"}, {"display", display != nullptr ? display : ""}});
    return kStartFailedExitCode;
  }
  // Nothing has started yet that a stop would have to end.
  if (start_signals.is_stop_requested()) return 0;

  const auto icon_theme_folder = program_icon_theme_folder(kSelfProgram);
  use_program_icon(icon_theme_folder);

  WorkerRuntime runtime{WorkerRuntime::default_thread_count()};
  XdgAutostartEntry autostart;
  GtkShell shell{runtime, autostart, args, context, hooks};
  shell.watch_later_starts(instance);
  shell.watch_stop_signals();
  // The tasks and the state go while the shell, the tray and the notifier they use still stand:
  // the worker threads stop (no task resumes, none hands out more blocking work), the blocking
  // work in hand posts back to the stopped context, the parked tasks are destroyed, then the state
  // with the agent's threads. Each would otherwise meet freed objects as the locals below go.
  const auto end_tasks = [&] {
    runtime.stop();
    BlockingPool::shared().wait_until_idle();
    runtime.shutdown();
    shell.manage(nullptr);
  };
  const auto fail_start = [&](const core::CoreError& error) {
    start_signals.end();
    if (start_signals.is_stop_requested()) {
      // The start was asked to stop; the failure it came to says nothing the user needs to read.
      log::info(log::kDesktopTarget, "启动期间收到退出信号，客户端退出", {{"error", error.display()}});
      end_tasks();
      return 0;
    }
    std::fprintf(stderr, "Vexlin Vuru 工作台桌面客户端启动失败：%s\n", error.display().c_str());
    // The runtime still runs: a stop signal's quit sequence ends the window's loop through it.
    shell.show_start_failure(composition::start_failure_notice(error));
    end_tasks();
    return kStartFailedExitCode;
  };
  if (auto window = shell.create_main_window(); !window) return fail_start(window.error());
  auto tray = tray::make_indicator_tray_factory(icon_theme_folder);
  const composition::DesktopIntegration integration{tray.get(), notifications::make_libnotify_notifier(notification_icon(icon_theme_folder)),
                                            std::make_shared<GtkShell::WindowProbe>(shell), std::move(make_state)};
  // The setup may wait on this thread for the keyring's unlock prompt; start_signals serves the
  // stop signals meanwhile.
  if (auto setup = composition::setup(shell, integration); !setup) return fail_start(setup.error());
  // Before the loop runs, so the page's first call finds them.
  shell.manage_command_contexts(composition::contexts_over(shell.state()));
  start_signals.end();
  // A stop signal that came after the loop's watches were made is served by them as well; the
  // second request then finds the stop sequence begun.
  if (start_signals.is_stop_requested()) (void)composition::request_quit(shell, "stop signal during the start");
  core::HeapGiveBack give_back;
  const guint give_back_timer = g_timeout_add_seconds(
      kHeapGiveBackSeconds,
      [](gpointer data) -> gboolean {
        (void)static_cast<core::HeapGiveBack*>(data)->check();
        return G_SOURCE_CONTINUE;
      },
      &give_back);
  gtk_main();
  g_source_remove(give_back_timer);
  end_tasks();
  return shell.exit_code();
}

}  // namespace vuru::desktop::shell
