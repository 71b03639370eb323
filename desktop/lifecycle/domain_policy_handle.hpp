#pragma once
// The network-control handle of the domain access, rule, history and probe commands.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/error/core_error.hpp"
#include "core/network_control/network_control.hpp"
#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::lifecycle {

// The network-control component over the prepared runtime's session service, preparing the
// runtime when none is (the agent is not started); the preparation's error otherwise.
boost::asio::awaitable<core::CoreResult<std::shared_ptr<const core::network_control::NetworkControlService>>>
domain_policy_handle(AgentHost& lifecycle);

}  // namespace vuru::desktop::lifecycle
