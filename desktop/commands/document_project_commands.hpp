#pragma once
// The document commands of one project's document: its state and overview, initialisation, the
// local workspace load and save, the editor lease, checkpoints and the version list, publishing
// and the portal, and the device states. Each runs as a task on the worker runtime.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/error/command_error.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> document_project_state(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_project_overview(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_initialize(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_workspace_load(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_workspace_save(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_editor_acquire(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_editor_release(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_editor_transfer(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_device_states(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_checkpoint_create(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_versions_list(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_publish(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_portal_update(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_portal_open(const DocumentContext& context, Shell& shell,
                                                  ipc::Invocation invocation);

namespace document_commands {

// The page size of a version list: 50 without a limit, at least 1, at most 100.
std::uint32_t version_page_size(std::optional<std::uint32_t> limit);
// The portal's address for the project's domains: the first primary serving domain, else the
// first serving one; "https://<host>/_vexlin-doc" parsed and checked so that the host name cannot
// point it elsewhere. DOCUMENT_PORTAL_DOMAIN_UNAVAILABLE, _URL_INVALID or _URL_REJECTED.
core::Result<std::string, core::CommandError> portal_address(const std::vector<core::project_tree::ProjectDomain>& domains);

}  // namespace document_commands

}  // namespace vuru::desktop::commands
