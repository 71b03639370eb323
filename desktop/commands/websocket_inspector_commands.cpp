#include "desktop/commands/websocket_inspector_commands.hpp"

#include "core/error/command_error.hpp"
#include "core/tunnel_ws/text_util.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {
namespace {

// A UUID in any standard text form; the nil UUID and anything else fail with INVALID_UUID.
core::Result<core::Uuid, core::CommandError> parse_inspector_uuid(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed || parsed->is_nil()) {
    return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不是有效的 UUID");
  }
  return *parsed;
}

void reject(ipc::Invocation& invocation, core::CommandError error) { invocation.reply.reject(error.to_json()); }

}  // namespace

core::Result<core::tunnel_ws::WebSocketInspectorListPage, core::CommandError> list_websocket_sessions(
    const core::tunnel_ws::WebSocketInspector& inspector, const WebSocketInspectorListCommandRequest& request) {
  std::optional<core::Uuid> project;
  if (request.project_id) {
    const std::string_view trimmed = core::tunnel_ws::trim_unicode_space(*request.project_id);
    if (!trimmed.empty()) {
      auto parsed = parse_inspector_uuid("project_id", trimmed);
      if (!parsed) return std::move(parsed).error();
      project = *parsed;
    }
  }
  auto page = inspector.list(project, request.status, request.search, request.offset, request.limit);
  if (!page) return core::CommandError::from_core(std::move(page).error());
  return std::move(*page);
}

core::Result<bool, core::CommandError> delete_websocket_session(core::tunnel_ws::WebSocketInspector& inspector,
                                                                std::string_view websocket_id) {
  auto id = parse_inspector_uuid("websocket_id", websocket_id);
  if (!id) return std::move(id).error();
  auto removed = inspector.remove(*id);
  if (!removed) return core::CommandError::from_core(std::move(removed).error());
  return *removed;
}

boost::asio::awaitable<void> websocket_inspector_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto request = p.required<WebSocketInspectorListCommandRequest>("request");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  auto page = list_websocket_sessions(*state->websocket_inspector(), request);
  if (!page) co_return reject(invocation, std::move(page).error());
  auto value = core::json::to_value(*page);
  if (!value) co_return reject(invocation, core::CommandError::from_core(std::move(value).error()));
  invocation.reply.resolve(*value);
}

boost::asio::awaitable<void> websocket_inspector_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto websocket_id = p.required<std::string>("websocketId");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  auto removed = delete_websocket_session(*state->websocket_inspector(), websocket_id);
  if (!removed) co_return reject(invocation, std::move(removed).error());
  invocation.reply.resolve(boost::json::value(*removed));
}

boost::asio::awaitable<void> websocket_inspector_clear(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  auto cleared = state->websocket_inspector()->clear();
  if (!cleared) co_return reject(invocation, core::CommandError::from_core(std::move(cleared).error()));
  invocation.reply.resolve(boost::json::value(nullptr));
}

}  // namespace vuru::desktop::commands
