#include "desktop/commands/network_commands.hpp"

#include <string>
#include <utility>

#include "core/json/utf8.hpp"
#include "core/request_execution/composer.hpp"
#include "core/request_execution/executor.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {
namespace {

namespace capture = core::capture;
namespace rx = core::request_execution;

constexpr std::string_view kOfflineAccessCategory = "OFFLINE_ACCESS";
constexpr std::uint64_t kReplayTimeoutSeconds = 60;

void reject_command(ipc::Invocation& invocation, const core::CommandError& error) {
  invocation.reply.reject(error.to_json());
}

using Context = std::shared_ptr<const rx::RequestExecutionContext>;

// Runs the executor and settles the reply with its result or error.
boost::asio::awaitable<void> execute_and_reply(const Context& context, ipc::Invocation& invocation,
                                               rx::RequestExecuteInput input) {
  auto result = co_await rx::execute_request(*context, std::move(input));
  if (!result) co_return reject_command(invocation, core::CommandError::from_core(std::move(result).error()));
  auto written = core::json::to_value(*result);
  if (!written) co_return invocation.reply.reject_text(written.error().text());
  invocation.reply.resolve(*written);
}

}  // namespace

namespace network_commands {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed || parsed->is_nil()) {
    return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不是有效的 UUID");
  }
  return *parsed;
}

std::optional<core::CommandError> require_online(const AppState& state) {
  if (state.is_online_mode()) return std::nullopt;
  core::CommandError error;
  error.category = kOfflineAccessCategory;
  error.code = "ONLINE_AUTHENTICATION_REQUIRED";
  error.message = std::string(kNetworkOfflineMessage);
  error.retryable = true;
  return error;
}

core::CoreResult<rx::RequestExecuteInput> replay_input(const capture::CaptureRecord& record,
                                                       capture::CaptureExecutionRoute route) {
  if (record.request_body.truncated) return core::CoreError::capture("原始请求 Body 已被截断，无法精确重放");
  rx::RequestExecuteInput input;
  input.project_id = record.project_id;
  input.domain_id = record.domain_id;
  input.execution_route = route;
  input.request_origin = capture::CaptureRequestOrigin::NETWORK_REPLAY;
  input.method = record.method;
  input.public_path_and_query = record.public_path_and_query;
  for (const auto& header : record.request_headers) {
    if (!core::json::is_valid_utf8(header.name) || !core::json::is_valid_utf8(header.value)) continue;
    if (rx::is_dropped_request_header(header.name)) continue;
    input.headers.push_back({header.name, header.value});
  }
  input.body_base64 = rx::encode_base64(record.request_body.bytes);
  input.timeout_seconds = kReplayTimeoutSeconds;
  input.follow_redirects = false;
  input.origin_capture_id = record.capture_id;
  return input;
}

}  // namespace network_commands

boost::asio::awaitable<void> request_execute(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  auto input = p.required<rx::RequestExecuteInput>("request");
  if (!p.ok()) co_return p.reject(invocation);
  if (input.execution_route == capture::CaptureExecutionRoute::VURU_PUBLIC) {
    if (auto offline = network_commands::require_online(*state)) co_return reject_command(invocation, *offline);
  }
  auto context = co_await lifecycle::request_execution_handle(state->agent_lifecycle());
  if (!context) co_return reject_command(invocation, core::CommandError::from_core(std::move(context).error()));
  co_await execute_and_reply(*context, invocation, std::move(input));
}

boost::asio::awaitable<void> request_replay(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto capture_text = p.required<std::string>("captureId");
  const auto route = p.required<capture::CaptureExecutionRoute>("executionRoute");
  if (!p.ok()) co_return p.reject(invocation);
  if (route == capture::CaptureExecutionRoute::VURU_PUBLIC) {
    if (auto offline = network_commands::require_online(*state)) co_return reject_command(invocation, *offline);
  }
  auto capture_id = network_commands::parse_uuid_arg("capture_id", capture_text);
  if (!capture_id) co_return reject_command(invocation, capture_id.error());
  auto context = co_await lifecycle::request_execution_handle(state->agent_lifecycle());
  if (!context) co_return reject_command(invocation, core::CommandError::from_core(std::move(context).error()));
  auto record = state->request_debugger()->get_record(*capture_id);
  if (!record) co_return reject_command(invocation, core::CommandError::from_core(std::move(record).error()));
  if (!*record) {
    co_return reject_command(invocation,
                             core::CommandError::from_core(core::CoreError::capture("原始 Capture 不存在或已被内存淘汰")));
  }
  auto input = network_commands::replay_input(**record, route);
  if (!input) co_return reject_command(invocation, core::CommandError::from_core(std::move(input).error()));
  co_await execute_and_reply(*context, invocation, std::move(input).value());
}

}  // namespace vuru::desktop::commands
