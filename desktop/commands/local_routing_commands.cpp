#include "desktop/commands/local_routing_commands.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"
#include "desktop/settings/settings_store.hpp"

namespace vuru::desktop::commands {
namespace {

using local_routing::LocalRoutingManager;

constexpr std::chrono::milliseconds kRepairWindowPause{160};

template <class T>
void resolve_or_fail(ipc::Invocation& invocation, const core::Result<T, std::string>& result) {
  if (!result) return ipc::reject(invocation, local_routing_operation_failed(result.error()));
  ipc::resolve(invocation, *result);
}

// The manager behind the state's routing control; none when local routing could not be set up.
LocalRoutingManager* manager_of(AppState& state) { return dynamic_cast<LocalRoutingManager*>(&*state.services()->local_routing); }

constexpr std::string_view kRoutingUnavailable = "本机路由初始化失败，当前不可用";

core::CoreResult<settings::AppSettings> save_desired(AppState& state, bool desired) {
  settings::SettingsUpdateRequest update;
  update.local_routing_desired_enabled = desired;
  return state.services()->settings->save(update);
}

}  // namespace

core::CommandError local_routing_operation_failed(std::string message) {
  core::CommandError error;
  error.category = kLocalRoutingCategory;
  error.code = std::string(kLocalRoutingOperationFailed);
  error.message = std::move(message);
  error.retryable = true;
  return error;
}

void local_routing_get_state(AppHandle& app, ipc::Invocation& invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  ipc::resolve(invocation, state->services()->local_routing->status_view());
}

void local_routing_inspect_proxy(AppHandle& app, ipc::Invocation& invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.state();
  if (!p.ok()) return p.reject(invocation);
  auto* manager = manager_of(*state);
  if (manager == nullptr) return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, manager->inspect_system_proxy());
}

boost::asio::awaitable<void> local_routing_set_service(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.state();
  auto request = p.required<LocalRoutingServiceCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  if (auto saved = save_desired(*state, request.enabled); !saved)
    co_return ipc::reject(invocation, std::move(saved).error());
  auto* manager = manager_of(*state);
  if (manager == nullptr) co_return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, co_await manager->set_service(request.enabled, request.allow_proxy_override));
}

boost::asio::awaitable<void> local_routing_set_project(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.state();
  auto request = p.required<LocalRoutingProjectCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  auto project_id = ipc::parse_uuid("project_id", request.project_id, ipc::UuidRule::routing_project);
  if (!project_id) co_return ipc::reject(invocation, project_id.error());
  // Choosing a project for local routing turns the whole service on, saved before anything else.
  const bool current = state->services()->settings->current().local_routing_desired_enabled;
  const bool desired = request.enabled || current;
  if (request.enabled && !current) {
    if (auto saved = save_desired(*state, true); !saved)
      co_return ipc::reject(invocation, std::move(saved).error());
  }
  auto* manager = manager_of(*state);
  if (manager == nullptr) co_return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, co_await manager->set_project_preference(*project_id, request.enabled, desired,
                                                                       request.allow_proxy_override));
}

boost::asio::awaitable<void> local_routing_project_state(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.state();
  const auto project_id = p.uuid("projectId", ipc::UuidRule::routing_project);
  if (!p.ok()) co_return p.reject(invocation);
  auto* manager = manager_of(*state);
  if (manager == nullptr) co_return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, manager->project_state(project_id));
}

boost::asio::awaitable<void> local_routing_repair_certificate(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  // The window steps aside while the certificate goes in; an error of the query counts as visible.
  auto visible = app.is_main_window_visible();
  const bool has_window = visible || visible.error().kind != WindowError::Kind::not_found;
  const bool was_visible = has_window && (!visible || *visible);
  if (has_window) (void)app.hide_main_window();
  boost::asio::steady_timer pause{co_await boost::asio::this_coro::executor, kRepairWindowPause};
  (void)co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));

  auto* manager = manager_of(*state);
  // No co_await inside a conditional expression: GCC 12 destroys its result twice.
  core::Result<local_routing::LocalRoutingStatusView, std::string> repaired{std::string(kRoutingUnavailable)};
  if (manager != nullptr) repaired = co_await manager->repair_certificate();
  if (was_visible) app.show_main_window();
  resolve_or_fail(invocation, repaired);
}

}  // namespace vuru::desktop::commands
