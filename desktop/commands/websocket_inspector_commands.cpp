/*
 * Answers the WebSocket inspector's IPC commands from the in-memory records of one shared
 * inspector. Each awaitable reads its arguments, rejects on a failed read and replies with a
 * result; apart from the clearing, which calls the inspector itself, that result comes from a
 * plain function that parses the identifier, calls the inspector and turns its core error into a
 * CommandError. The plain functions need no invocation and can be called alone. No command awaits
 * anything, so each runs through without suspending, and none asks for online mode.
 */
#include "desktop/commands/websocket_inspector_commands.hpp"

#include "core/error/command_error.hpp"
#include "core/tunnel_ws/text_util.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
core::Result<core::tunnel_ws::WebSocketInspectorListPage, core::CommandError> list_websocket_sessions(
    const core::tunnel_ws::WebSocketInspector& inspector, const WebSocketInspectorListCommandRequest& request) {
  std::optional<core::Uuid> project;
  if (request.project_id) {
    const std::string_view trimmed = core::tunnel_ws::trim_unicode_space(*request.project_id);
    // A project_id of blanks alone counts as no filter, like an absent one, so the list covers all
    // projects. Any other text must parse, or the command fails rather than listing unfiltered.
    if (!trimmed.empty()) {
      auto parsed = ipc::parse_uuid("project_id", trimmed, ipc::UuidRule::nil_as_invalid);
      if (!parsed) return std::move(parsed).error();
      project = *parsed;
    }
  }
  // Offset and limit go on unchanged; the page size is judged by the inspector, whose error is
  // converted below.
  auto page = inspector.list(project, request.status, request.search, request.offset, request.limit);
  if (!page) return core::CommandError::from_core(std::move(page).error());
  return std::move(*page);
}

core::Result<bool, core::CommandError> delete_websocket_session(core::tunnel_ws::WebSocketInspector& inspector,
                                                                std::string_view websocket_id) {
  auto id = ipc::parse_uuid("websocket_id", websocket_id, ipc::UuidRule::nil_as_invalid);
  if (!id) return std::move(id).error();
  auto removed = inspector.remove(*id);
  if (!removed) return core::CommandError::from_core(std::move(removed).error());
  // False is a successful answer saying that no record was removed, unlike the detail command,
  // which makes an error of a missing session.
  return *removed;
}

boost::asio::awaitable<void> websocket_inspector_list(const WebSocketInspectorContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto request = p.required<WebSocketInspectorListCommandRequest>("request");
  // This co_return is also what makes the function a coroutine, as there is no co_await; the same
  // holds for the other commands here.
  if (!p.ok()) co_return p.reject(invocation);
  auto page = list_websocket_sessions(*context.inspector, request);
  ipc::reply(invocation, page);
}

boost::asio::awaitable<void> websocket_inspector_delete(const WebSocketInspectorContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto websocket_id = p.required<std::string>("websocketId");
  if (!p.ok()) co_return p.reject(invocation);
  auto removed = delete_websocket_session(*context.inspector, websocket_id);
  ipc::reply(invocation, removed);
}

boost::asio::awaitable<void> websocket_inspector_clear(const WebSocketInspectorContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // No argument is read, but p is still asked before the records are dropped, since clearing
  // cannot be undone.
  if (!p.ok()) co_return p.reject(invocation);
  auto cleared = context.inspector->clear();
  ipc::reply(invocation, cleared);
}

core::Result<core::tunnel_ws::WebSocketInspectorDetail, core::CommandError> websocket_session_detail(
    const core::tunnel_ws::WebSocketInspector& inspector, std::string_view websocket_id) {
  auto id = ipc::parse_uuid("websocket_id", websocket_id, ipc::UuidRule::nil_as_invalid);
  if (!id) return std::move(id).error();
  auto detail = inspector.detail(*id);
  if (!detail) return core::CommandError::from_core(std::move(detail).error());
  // Two layers are unwrapped: the outer result failed above if the inspector did, while an empty
  // inner optional means it worked but holds no such session. The latter becomes a 404 here.
  if (!*detail) {
    core::CommandError error;
    error.category = core::command_category::kCapture;
    error.code = "WEBSOCKET_SESSION_NOT_FOUND";
    error.message = "WebSocket连接记录不存在或已被内存淘汰";
    error.status = 404;
    return error;
  }
  return std::move(**detail);
}

core::Result<void, core::CommandError> disconnect_websocket_session(core::tunnel_ws::WebSocketInspector& inspector,
                                                                    std::string_view websocket_id) {
  auto id = ipc::parse_uuid("websocket_id", websocket_id, ipc::UuidRule::nil_as_invalid);
  if (!id) return std::move(id).error();
  // The value on success is not looked at; only a failure changes the reply.
  auto sent = inspector.disconnect(*id);
  if (!sent) return core::CommandError::from_core(std::move(sent).error());
  return {};
}

boost::asio::awaitable<void> websocket_inspector_detail(const WebSocketInspectorContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto websocket_id = p.required<std::string>("websocketId");
  if (!p.ok()) co_return p.reject(invocation);
  auto detail = websocket_session_detail(*context.inspector, websocket_id);
  ipc::reply(invocation, detail);
}

boost::asio::awaitable<void> websocket_inspector_disconnect(const WebSocketInspectorContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto websocket_id = p.required<std::string>("websocketId");
  if (!p.ok()) co_return p.reject(invocation);
  auto sent = disconnect_websocket_session(*context.inspector, websocket_id);
  ipc::reply(invocation, sent);
}

}  // namespace vuru::desktop::commands
