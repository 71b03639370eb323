#pragma once
// The six local-routing commands. get_state and inspect_proxy run inline and never wait for a
// lock of the manager; set_service, set_project and repair_certificate run under its operation
// lock; project_state reads without it. A failing operation's text is
// LOCAL_ROUTING_OPERATION_FAILED (category LOCAL_ROUTING, retryable).

#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/commands/local_routing_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kLocalRoutingCategory = "LOCAL_ROUTING";
inline constexpr std::string_view kLocalRoutingOperationFailed = "LOCAL_ROUTING_OPERATION_FAILED";

struct LocalRoutingServiceCommandRequest {
  bool enabled = false;
  bool allow_proxy_override = false;

  static constexpr std::string_view json_name = "LocalRoutingServiceCommandRequest";
  static constexpr auto json_fields =
      core::json::fields(core::json::field("enabled", &LocalRoutingServiceCommandRequest::enabled),
                         core::json::field("allow_proxy_override", &LocalRoutingServiceCommandRequest::allow_proxy_override));
};

struct LocalRoutingProjectCommandRequest {
  std::string project_id;
  bool enabled = false;
  bool allow_proxy_override = false;

  static constexpr std::string_view json_name = "LocalRoutingProjectCommandRequest";
  static constexpr auto json_fields =
      core::json::fields(core::json::field("project_id", &LocalRoutingProjectCommandRequest::project_id),
                         core::json::field("enabled", &LocalRoutingProjectCommandRequest::enabled),
                         core::json::field("allow_proxy_override", &LocalRoutingProjectCommandRequest::allow_proxy_override));
};

core::CommandError local_routing_operation_failed(std::string message);

void local_routing_get_state(const LocalRoutingContext& context, ipc::Invocation& invocation);
void local_routing_inspect_proxy(const LocalRoutingContext& context, ipc::Invocation& invocation);
boost::asio::awaitable<void> local_routing_set_service(const LocalRoutingContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> local_routing_set_project(const LocalRoutingContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> local_routing_project_state(const LocalRoutingContext& context, ipc::Invocation invocation);
// `shell` gives the main window only: hidden while the certificate goes in, shown again after.
boost::asio::awaitable<void> local_routing_repair_certificate(const LocalRoutingContext& context, Shell& shell,
                                                              ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
