#pragma once
// The content-workspace commands that move the workspace, switch to an existing one, or show a
// project's folder: content_workspace_migrate, content_workspace_attach_existing,
// content_workspace_open_project and content_workspace_project_get.
//
// Migrate and attach take only a folder the user picked in a folder dialog. They check it, then
// hold the document gate exclusively while the agent is stopped, the documents are verified and
// the workspace is moved or switched; the agent starts again when it ran before.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "desktop/commands/document_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> content_workspace_migrate(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> content_workspace_attach_existing(const DocumentContext& context, ipc::Invocation invocation);
// In place of a custom workspace folder that is missing: the default place's workspace, or a new
// one there (CONTENT_WORKSPACE_ROOT_PRESENT while the folder is there). Takes no arguments.
boost::asio::awaitable<void> content_workspace_start_new(const DocumentContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> content_workspace_open_project(const DocumentContext& context, Shell& shell,
                                                            ipc::Invocation invocation);
boost::asio::awaitable<void> content_workspace_project_get(const DocumentContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
