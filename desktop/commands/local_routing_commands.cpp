/*
 * Connects the local-routing commands to the manager and to the saved wish for the service. The
 * settings store holds the wish and the manager acts on it, and this code keeps the two in step. A
 * new wish is saved before the manager is called, so it stays stored even if the manager then
 * fails or is absent. Reading the state goes through the plain control, while the other commands
 * need the real manager and are rejected without it.
 */
#include "desktop/commands/local_routing_commands.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"

namespace vuru::desktop::commands {
namespace {

using local_routing::LocalRoutingManager;

// Wait between hiding the window and starting the certificate repair.
constexpr std::chrono::milliseconds kRepairWindowPause{160};

template <class T>
void resolve_or_fail(ipc::Invocation& invocation, const core::Result<T, std::string>& result) {
  if (!result) return ipc::reject(invocation, local_routing_operation_failed(result.error()));
  ipc::resolve(invocation, *result);
}

// The manager behind the routing control; none when local routing could not be set up.
LocalRoutingManager* manager_of(const LocalRoutingContext& context) {
  // The cast yields null for a control of another type, so callers must test the result. The
  // pointer is borrowed: the context's shared_ptr has to keep the control alive while a command
  // awaits.
  return dynamic_cast<LocalRoutingManager*>(context.routing.get());
}

constexpr std::string_view kRoutingUnavailable = "本机路由初始化失败，当前不可用";

// Sets just this one field of the update. Callers must test the result, since a failed save ends
// their command.
core::CoreResult<settings::AppSettings> save_desired(const LocalRoutingContext& context, bool desired) {
  settings::SettingsUpdateRequest update;
  update.local_routing_desired_enabled = desired;
  return context.settings->save(update);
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

void local_routing_get_state(const LocalRoutingContext& context, ipc::Invocation& invocation) {
  ipc::resolve(invocation, context.routing->status_view());
}

void local_routing_inspect_proxy(const LocalRoutingContext& context, ipc::Invocation& invocation) {
  auto* manager = manager_of(context);
  if (manager == nullptr) return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, manager->inspect_system_proxy());
}

boost::asio::awaitable<void> local_routing_set_service(const LocalRoutingContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<LocalRoutingServiceCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  // The wish is saved for off as well as on, and a failed save leaves the manager untouched.
  if (auto saved = save_desired(context, request.enabled); !saved)
    co_return ipc::reject(invocation, std::move(saved).error());
  auto* manager = manager_of(context);
  if (manager == nullptr) co_return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, co_await manager->set_service(request.enabled, request.allow_proxy_override));
}

boost::asio::awaitable<void> local_routing_set_project(const LocalRoutingContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<LocalRoutingProjectCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto project_id = p.uuid_of("project_id", request.project_id, ipc::UuidRule::routing_project);
  if (!p.ok()) co_return p.reject(invocation);
  // Choosing a project for local routing turns the whole service on, saved before anything else.
  const bool current = context.settings->current().local_routing_desired_enabled;
  // Turning a project off does not turn the service off: with enabled false and current true,
  // desired stays true. With both false it is false, and the save below is skipped.
  const bool desired = request.enabled || current;
  if (request.enabled && !current) {
    if (auto saved = save_desired(context, true); !saved)
      co_return ipc::reject(invocation, std::move(saved).error());
  }
  auto* manager = manager_of(context);
  if (manager == nullptr) co_return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  auto state =
      co_await manager->set_project_preference(project_id, request.enabled, desired, request.allow_proxy_override);
  // The manager lets go of a wish that only waited for the certificate once no project is left
  // to route; the saved wish follows it.
  if (state && desired && !manager->status().desired_enabled) {
    // If this save fails, the command is rejected although the manager's change has already
    // succeeded.
    if (auto saved = save_desired(context, false); !saved) co_return ipc::reject(invocation, std::move(saved).error());
  }
  resolve_or_fail(invocation, std::move(state));
}

boost::asio::awaitable<void> local_routing_project_state(const LocalRoutingContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::routing_project);
  if (!p.ok()) co_return p.reject(invocation);
  auto* manager = manager_of(context);
  if (manager == nullptr) co_return ipc::reject(invocation, local_routing_operation_failed(std::string(kRoutingUnavailable)));
  resolve_or_fail(invocation, manager->project_state(project_id));
}

boost::asio::awaitable<void> local_routing_repair_certificate(const LocalRoutingContext& context, Shell& shell,
                                                              ipc::Invocation invocation) {
  // The window steps aside while the certificate goes in; an error of the query counts as visible.
  auto visible = shell.is_main_window_visible();
  // The error is read only when the query failed. A window that is not found is neither hidden nor
  // shown; with another error it is taken to exist.
  const bool has_window = visible || visible.error().kind != WindowError::Kind::not_found;
  // A successful answer of false gives has_window true and was_visible false, so a window that was
  // already hidden is not brought up by the repair.
  const bool was_visible = has_window && (!visible || *visible);
  if (has_window) (void)shell.hide_main_window();
  // Suspends the coroutine without blocking its thread. With as_tuple the wait's error code comes
  // back as a value, discarded here, instead of being thrown.
  boost::asio::steady_timer pause{co_await boost::asio::this_coro::executor, kRepairWindowPause};
  (void)co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));

  auto* manager = manager_of(context);
  // No co_await inside a conditional expression: GCC 12 destroys its result twice.
  core::Result<local_routing::LocalRoutingStatusView, std::string> repaired{std::string(kRoutingUnavailable)};
  if (manager != nullptr) repaired = co_await manager->repair_certificate();
  // Reached after a failed repair too, and placed before the reply, so the window is asked back
  // before the answer goes out.
  if (was_visible) shell.show_main_window();
  resolve_or_fail(invocation, repaired);
}

}  // namespace vuru::desktop::commands
