#include "desktop/composition/quit.hpp"

#include <string>

#include "core/log/log.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/composition/shell_services.hpp"

namespace vuru::desktop::composition {

namespace log = core::log;

boost::asio::awaitable<void> prepare_exit(AppState& state) {
  // The state runs the whole stop sequence; the resource sampling it stops is held by the shell.
  co_await state.prepare_exit([&state] {
    if (auto services = state.services()->shell_services->get()) services->resource_monitor->stop();
  });
}

boost::asio::awaitable<void> quit_application(AppHandle& app) {
  if (auto state = app.state()) co_await prepare_exit(*state);
  log::info(log::kDesktopTarget, "退出流程已完成");
  app.exit(0);
}

bool request_quit(AppHandle& app, std::string_view reason) {
  // The flag is taken here rather than inside the task, so two requests in a row start one sequence.
  if (auto state = app.state(); state && state->begin_exit()) {
    log::debug(log::kDesktopTarget, "退出流程已在进行", {{"reason", std::string(reason)}});
    return false;
  }
  log::info(log::kDesktopTarget, "开始退出流程", {{"reason", std::string(reason)}});
  app.runtime().spawn(quit_application(app));
  return true;
}

}  // namespace vuru::desktop::composition
