#include "desktop/shell/gtk_page_restart.hpp"

#include <chrono>
#include <string>

#include "core/log/log.hpp"
#include "desktop/app/app_config.hpp"

namespace vuru::desktop::shell {

namespace log = core::log;

void restart_page_after_web_process_end(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        PageRestarts& restarts) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!restarts.try_restart(std::chrono::steady_clock::now())) {
    log::error(log::kDesktopTarget, "页面进程在短时间内多次结束，不再重新加载页面",
               {{"restarts", std::to_string(PageRestarts::kMaxRestarts)}});
    return;
  }
  const char* shown = webkit_web_view_get_uri(view);
  const WebProcessEnd why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::exceeded_memory_limit
                                                                              : WebProcessEnd::crashed;
  const std::string page = page_after_web_process_end(shown != nullptr ? shown : "", main_window_address(), config::uses_dev_server(), why);
  log::info(log::kDesktopTarget, "重新加载页面");
  webkit_web_view_load_uri(view, page.c_str());
}

}  // namespace vuru::desktop::shell
