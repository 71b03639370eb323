#pragma once
// The capture commands: list, detail, statistics and control state of the in-memory capture
// store, deleting and clearing records, pausing capture globally or per project, and the copyable
// text report and cURL export of one capture. None needs a session or talks to the service; the
// store's change events reach the front end through the lifecycle's capture bridge, so the
// commands publish nothing themselves. Each works on the CaptureContext alone. Store failures reply the CommandError of CoreError::Capture.
// Identifiers follow UuidRule::nil_named (capture_delete: UuidRule::nil_as_invalid).

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/capture/request_debugger.hpp"
#include "core/capture/search.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/capture_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

// CAPTURE_NOT_FOUND (404): the record was never made, or deleted, cleared or evicted.
core::CommandError capture_not_found_error();

// The page for `request`: its project (trimmed; empty is no filter) and status typed, then listed.
core::Result<core::capture::CaptureListPage, core::CommandError> list_capture_page(
    const core::capture::RequestDebugger& debugger, const core::capture::CaptureListCommandRequest& request);

boost::asio::awaitable<void> capture_list(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_detail(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_stats(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_control_state(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_delete(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_clear_all(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_clear_project(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_set_paused(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_set_project_enabled(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_copy_detail(const CaptureContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> capture_export_curl(const CaptureContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
