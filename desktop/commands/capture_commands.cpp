#include "desktop/commands/capture_commands.hpp"

#include "core/capture/detail_view.hpp"
#include "core/capture/export.hpp"
#include "core/common/text.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/account_reply.hpp"
#include "desktop/commands/network_commands.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {
namespace {

namespace capture = core::capture;

// Writes `value` as the reply; a value without a JSON form is the command's error.
template <class T>
void resolve_with(ipc::Invocation& invocation, const T& value) {
  auto written = core::json::to_value(value);
  if (!written) return account_reply::error(invocation, core::CommandError::from_core(std::move(written).error()));
  invocation.reply.resolve(*written);
}

template <class T>
void resolve_or_reject(ipc::Invocation& invocation, core::CoreResult<T> result) {
  if (!result) return account_reply::error(invocation, core::CommandError::from_core(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    invocation.reply.resolve(boost::json::value(nullptr));
  } else if constexpr (std::is_same_v<T, bool>) {
    invocation.reply.resolve(boost::json::value(*result));
  } else {
    resolve_with(invocation, *result);
  }
}

template <class Export>
void resolve_export(ipc::Invocation& invocation, core::CoreResult<std::optional<Export>> exported) {
  if (!exported) return account_reply::error(invocation, core::CommandError::from_core(std::move(exported).error()));
  if (!*exported) return account_reply::error(invocation, capture_not_found_error());
  resolve_with(invocation, **exported);
}

}  // namespace

core::Result<core::Uuid, core::CommandError> parse_capture_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed) return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不是有效的 UUID");
  if (parsed->is_nil()) return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不能是 Nil UUID");
  return *parsed;
}

core::Result<capture::RequestExecutionStatus, core::CommandError> parse_status_filter(std::string_view text) {
  std::string lowered(core::trim_unicode_whitespace(text));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [status, name] : core::json::EnumTraits<capture::RequestExecutionStatus>::variants)
    if (lowered == name) return status;
  return core::CommandError::validation("INVALID_CAPTURE_STATUS", "Capture 状态过滤条件无效");
}

core::CommandError capture_not_found_error() {
  core::CommandError error;
  error.category = core::command_category::kCapture;
  error.code = "CAPTURE_NOT_FOUND";
  error.message = "请求调试记录不存在或已被内存缓冲区淘汰";
  error.status = 404;
  return error;
}

core::Result<capture::CaptureListPage, core::CommandError> list_capture_page(
    const capture::RequestDebugger& debugger, const capture::CaptureListCommandRequest& request) {
  capture::CaptureQuery query;
  if (request.project_id) {
    const std::string_view trimmed = core::trim_unicode_whitespace(*request.project_id);
    if (!trimmed.empty()) {
      auto project = parse_capture_uuid_arg("project_id", trimmed);
      if (!project) return std::move(project).error();
      query.project_id = *project;
    }
  }
  if (request.status) {
    auto status = parse_status_filter(*request.status);
    if (!status) return std::move(status).error();
    query.status = *status;
  }
  query.method = request.method;
  query.status_code = request.status_code;
  query.has_error = request.has_error;
  query.source_ip = request.source_ip;
  query.execution_route = request.execution_route;
  query.request_origin = request.request_origin;
  query.billable = request.billable;
  query.body_truncated = request.body_truncated;
  query.search = request.search;
  query.offset = request.offset;
  query.limit = request.limit;
  auto page = capture::list_captures(debugger.store(), query);
  if (!page) return core::CommandError::from_core(std::move(page).error());
  return std::move(*page);
}

boost::asio::awaitable<void> capture_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto request = p.required<capture::CaptureListCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  auto page = list_capture_page(*state->request_debugger(), request);
  if (!page) co_return account_reply::error(invocation, std::move(page).error());
  resolve_with(invocation, *page);
}

boost::asio::awaitable<void> capture_detail(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto capture_id = p.required<std::string>("captureId");
  if (!p.ok()) co_return p.reject(invocation);
  auto id = parse_capture_uuid_arg("capture_id", capture_id);
  if (!id) co_return account_reply::error(invocation, std::move(id).error());
  resolve_export(invocation, capture::fetch_capture_detail(*state->request_debugger(), *id));
}

boost::asio::awaitable<void> capture_stats(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  resolve_or_reject(invocation, state->request_debugger()->stats());
}

boost::asio::awaitable<void> capture_control_state(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  resolve_or_reject(invocation, state->request_debugger()->control_state());
}

boost::asio::awaitable<void> capture_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto capture_id = p.required<std::string>("captureId");
  if (!p.ok()) co_return p.reject(invocation);
  auto id = network_commands::parse_uuid_arg("capture_id", capture_id);
  if (!id) co_return account_reply::error(invocation, std::move(id).error());
  resolve_or_reject(invocation, state->request_debugger()->remove(*id));
}

boost::asio::awaitable<void> capture_clear_all(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  resolve_or_reject(invocation, state->request_debugger()->clear_all());
}

boost::asio::awaitable<void> capture_clear_project(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_id = p.required<std::string>("projectId");
  if (!p.ok()) co_return p.reject(invocation);
  auto id = parse_capture_uuid_arg("project_id", project_id);
  if (!id) co_return account_reply::error(invocation, std::move(id).error());
  resolve_or_reject(invocation, state->request_debugger()->clear_project(*id));
}

boost::asio::awaitable<void> capture_set_paused(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto paused = p.required<bool>("paused");
  if (!p.ok()) co_return p.reject(invocation);
  resolve_or_reject(invocation, state->request_debugger()->set_paused(paused));
}

boost::asio::awaitable<void> capture_set_project_enabled(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_id = p.required<std::string>("projectId");
  const auto enabled = p.required<bool>("enabled");
  if (!p.ok()) co_return p.reject(invocation);
  auto id = parse_capture_uuid_arg("project_id", project_id);
  if (!id) co_return account_reply::error(invocation, std::move(id).error());
  resolve_or_reject(invocation, state->request_debugger()->set_project_enabled(*id, enabled));
}

boost::asio::awaitable<void> capture_copy_detail(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto capture_id = p.required<std::string>("captureId");
  const auto mode = p.required<capture::CaptureExportMode>("mode");
  if (!p.ok()) co_return p.reject(invocation);
  auto id = parse_capture_uuid_arg("capture_id", capture_id);
  if (!id) co_return account_reply::error(invocation, std::move(id).error());
  resolve_export(invocation, capture::copy_detail(state->request_debugger()->store(), *id, mode));
}

boost::asio::awaitable<void> capture_export_curl(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto capture_id = p.required<std::string>("captureId");
  const auto mode = p.required<capture::CaptureExportMode>("mode");
  if (!p.ok()) co_return p.reject(invocation);
  auto id = parse_capture_uuid_arg("capture_id", capture_id);
  if (!id) co_return account_reply::error(invocation, std::move(id).error());
  resolve_export(invocation, capture::export_curl(state->request_debugger()->store(), *id, mode));
}

}  // namespace vuru::desktop::commands
