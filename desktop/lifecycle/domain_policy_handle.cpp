/*
 * Moves the session service out of the runtime handles into a network-control service built anew
 * on each call; a handles error passes through unchanged.
 */
#include "desktop/lifecycle/domain_policy_handle.hpp"

namespace vuru::desktop::lifecycle {

boost::asio::awaitable<core::CoreResult<std::shared_ptr<const core::network_control::NetworkControlService>>>
domain_policy_handle(AgentHost& lifecycle) {
  auto handles = co_await runtime_handles(lifecycle);
  if (!handles) co_return std::move(handles).error();
  co_return std::make_shared<const core::network_control::NetworkControlService>(std::move(handles->auth_manager));
}

}  // namespace vuru::desktop::lifecycle
