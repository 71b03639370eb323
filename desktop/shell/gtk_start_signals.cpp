/*
 * Dispatches SIGTERM and SIGINT on a private GLib context iterated by its own thread, so a blocked
 * GTK thread does not delay them. The callback records the stop in an atomic flag and ends the
 * prompt waits. Teardown joins the thread before it frees the sources and context.
 */
#include "desktop/shell/gtk_start_signals.hpp"

#include <glib-unix.h>

#include <csignal>

#include "core/common/thread_name.hpp"
#include "core/log/log.hpp"
#include "platform/credential_store_secret_service.hpp"

namespace vuru::desktop::shell {

StartStopSignals::StartStopSignals() : context_{g_main_context_new()}, sources_{} {
  const int signals[] = {SIGTERM, SIGINT};
  for (int i = 0; i < 2; ++i) {
    sources_[i] = g_unix_signal_source_new(signals[i]);
    g_source_set_callback(sources_[i], &StartStopSignals::on_stop_signal, this, nullptr);
    g_source_attach(sources_[i], context_);
  }
  // A wake-up before the first iteration blocks still ends it, so end() never races the start.
  thread_ = std::thread([this] {
    core::name_this_thread("vuru-signals");
    while (!is_ending_) g_main_context_iteration(context_, TRUE);
  });
}

StartStopSignals::~StartStopSignals() {
  end();
  for (GSource* source : sources_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_unref(context_);
}

void StartStopSignals::end() {
  if (!thread_.joinable()) return;
  // Set before the wake-up, so the loop test after the interrupted iteration already sees true.
  is_ending_ = true;
  g_main_context_wakeup(context_);
  thread_.join();
}

gboolean StartStopSignals::on_stop_signal(gpointer self) {
  auto* watch = static_cast<StartStopSignals*>(self);
  if (!watch->is_stop_requested_.exchange(true)) {
    core::log::info(core::log::kDesktopTarget, "启动期间收到退出信号，不再等待密钥环的解锁提示");
  }
  platform::stop_secret_service_prompts();
  // Keeps the source attached, so a repeated signal calls the prompt stop again.
  return G_SOURCE_CONTINUE;
}

}  // namespace vuru::desktop::shell
