#pragma once
// The WebSocket inspector commands: websocket_inspector_list (a page of session summaries),
// websocket_inspector_detail (one session with its headers and frames), websocket_inspector_delete
// (removes one finished record), websocket_inspector_clear (drops every record but the active
// ones) and websocket_inspector_disconnect (asks the worker carrying an active session to close it
// with 1001). Only the disconnect needs the inspector to be enabled; inspector failures reply the
// CommandError of CoreError::Capture. The commands work on the WebSocketInspectorContext alone.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/command_error.hpp"
#include "core/json/json.hpp"
#include "core/tunnel_ws/inspector.hpp"
#include "desktop/commands/websocket_inspector_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

struct WebSocketInspectorListCommandRequest {
  std::optional<std::string> project_id;
  std::optional<core::tunnel_ws::WebSocketInspectorStatus> status;
  std::optional<std::string> search;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  static constexpr std::string_view json_name = "WebSocketInspectorListCommandRequest";
  static constexpr auto json_fields = core::json::fields(
      core::json::field("project_id", &WebSocketInspectorListCommandRequest::project_id),
      core::json::field("status", &WebSocketInspectorListCommandRequest::status),
      core::json::field("search", &WebSocketInspectorListCommandRequest::search),
      core::json::field("offset", &WebSocketInspectorListCommandRequest::offset),
      core::json::field("limit", &WebSocketInspectorListCommandRequest::limit));
};

// The list page of `request` from `inspector`, or the command's error (an invalid project_id,
// a page size outside 1 to 500, a damaged inspector).
core::Result<core::tunnel_ws::WebSocketInspectorListPage, core::CommandError> list_websocket_sessions(
    const core::tunnel_ws::WebSocketInspector& inspector, const WebSocketInspectorListCommandRequest& request);
// Whether a record was removed, or the command's error.
core::Result<bool, core::CommandError> delete_websocket_session(core::tunnel_ws::WebSocketInspector& inspector,
                                                                std::string_view websocket_id);

// The session's detail, or INVALID_UUID, WEBSOCKET_SESSION_NOT_FOUND (404) or the inspector's error.
core::Result<core::tunnel_ws::WebSocketInspectorDetail, core::CommandError> websocket_session_detail(
    const core::tunnel_ws::WebSocketInspector& inspector, std::string_view websocket_id);
// Hands the disconnect request to the workers; INVALID_UUID or the inspector's error otherwise.
// Success does not wait for the connection to close.
core::Result<void, core::CommandError> disconnect_websocket_session(core::tunnel_ws::WebSocketInspector& inspector,
                                                                    std::string_view websocket_id);

boost::asio::awaitable<void> websocket_inspector_detail(const WebSocketInspectorContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> websocket_inspector_disconnect(const WebSocketInspectorContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> websocket_inspector_list(const WebSocketInspectorContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> websocket_inspector_delete(const WebSocketInspectorContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> websocket_inspector_clear(const WebSocketInspectorContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
