#pragma once
// The capture commands: list, detail, statistics and control state of the in-memory capture
// store, deleting and clearing records, pausing capture globally or per project, and the copyable
// text report and cURL export of one capture. None needs a session or talks to the service; the
// store's change events reach the front end through the lifecycle's capture bridge, so the
// commands publish nothing themselves. Store failures reply the CommandError of CoreError::Capture.
// Identifiers follow UuidRule::capture (capture_delete: UuidRule::project).

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/capture/request_debugger.hpp"
#include "core/capture/search.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

// CAPTURE_NOT_FOUND (404): the record was never made, or deleted, cleared or evicted.
core::CommandError capture_not_found_error();

// The page for `request`: its project (trimmed; empty is no filter) and status typed, then listed.
core::Result<core::capture::CaptureListPage, core::CommandError> list_capture_page(
    const core::capture::RequestDebugger& debugger, const core::capture::CaptureListCommandRequest& request);

boost::asio::awaitable<void> capture_list(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_detail(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_stats(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_control_state(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_delete(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_clear_all(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_clear_project(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_set_paused(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_set_project_enabled(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_copy_detail(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_export_curl(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
