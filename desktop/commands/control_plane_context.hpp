#pragma once
// What the control-plane commands work on: the state's agent lifecycle (the session service and
// the tree refresh of the prepared runtime come through it), the session service whose snapshot
// names this device, the session's answers at each call (the working mode, the signed-in
// account), the state's event channel, the session check a renamed own device asks for, and
// what this device does on its own copy of the projects after a change the service accepted
// (desktop/app_state/project_content.hpp). None is empty in a registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/lifecycle/agent_host.hpp"

namespace vuru::desktop::commands {

struct ControlPlaneContext {
  std::shared_ptr<lifecycle::AgentHost> lifecycle;
  std::shared_ptr<core::auth::AuthManager> auth;
  std::function<bool()> is_online;
  // The user id of the signed-in session; none when nobody is signed in.
  std::function<std::optional<core::Uuid>()> signed_in_account;
  std::function<void(events::AppEvent event)> publish;
  // Checks the session at the service and publishes its public state (AppState::verify_session).
  std::function<boost::asio::awaitable<core::CoreResult<void>>()> verify_session;

  // The follow-ups on this device's copy; each turns its failures into warnings and never fails.
  std::function<boost::asio::awaitable<void>(const core::project_tree::Project& created)> prepare_created_project;
  std::function<boost::asio::awaitable<void>(core::Uuid account_id, core::Uuid project_id)> purge_deleted_project;
  std::function<void(core::Uuid account_id, core::Uuid project_id)> evict_project_cache;
  std::function<boost::asio::awaitable<void>(core::Uuid account_id, const core::project_tree::ProjectTree& tree)>
      reconcile_content_workspace;
};

}  // namespace vuru::desktop::commands
