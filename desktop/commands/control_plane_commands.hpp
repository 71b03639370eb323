#pragma once
// The control-plane commands: reading and changing projects, groups, domains and devices at the
// service. Every command runs one frame: its arguments are read by the shell, its identifier
// texts become UUIDs ("{name} 不是有效的 UUID", nothing else happens), the runtime handles are
// taken, the core operation runs, and after a write the service accepted, the refreshed project
// tree is broadcast as vexlin://project-tree (not when the refresh failed) and the reply carries
// {value, project_tree_sync}. None checks the working mode: without a session they fail when they
// ask for the access token. Later command families reuse the frame's pieces below.

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/control_plane/operations.hpp"
#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "desktop/commands/control_plane_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

namespace control_plane_commands {

// A patch of an identifier text: only the "value" state is parsed (UuidRule::nil_as_invalid); "null" and
// "unset" carry over.
core::Result<core::json::Patch<core::Uuid>, core::CommandError> parse_uuid_patch(
    std::string_view name, const core::json::Patch<std::string>& patch);

// The session service and the tree refresh of the prepared runtime (prepared when needed); the
// preparation error as the command's error.
boost::asio::awaitable<core::Result<core::control_plane::ControlPlaneHandles, core::CommandError>>
runtime_handles_or_error(lifecycle::AgentHost& lifecycle);

// Broadcasts the refreshed tree of a write's report; nothing when the refresh failed.
void publish_synced_project_tree(const ControlPlaneContext& context, const core::control_plane::ProjectTreeSync& sync);

}  // namespace control_plane_commands

boost::asio::awaitable<void> project_get(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_update(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> group_update(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> group_delete(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_list(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_list(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_rename(const ControlPlaneContext& context, ipc::Invocation invocation);

// The writes of the frame above. project_create prepares the project's content directory after
// the broadcast, project_delete purges its local documents (for the account read before the
// write), project_stop evicts its portal snapshots; their failures are warning notifications.
boost::asio::awaitable<void> project_create(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_delete(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_activate(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_stop(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_target_upsert(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> project_target_delete(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> group_create(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_create(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_update_routing(const ControlPlaneContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> domain_delete(const ControlPlaneContext& context, ipc::Invocation invocation);

// The account's tree: from the cache, fetched again when `refresh` asks for it or nothing is
// cached, and only while online (offline with nothing cached: null). Every tree it returns is
// reconciled with the content workspace and broadcast as vexlin://project-tree.
boost::asio::awaitable<void> project_tree_get(const ControlPlaneContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
