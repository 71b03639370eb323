#include "desktop/commands/network_commands.hpp"

#include <string>
#include <utility>

#include "core/common/base64.hpp"
#include "core/common/utf8.hpp"
#include "core/network_control/network_control.hpp"
#include "core/request_execution/composer.hpp"
#include "core/request_execution/executor.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/account_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/lifecycle/domain_policy_handle.hpp"

namespace vuru::desktop::commands {
namespace {

namespace capture = core::capture;
namespace rx = core::request_execution;

constexpr std::uint64_t kReplayTimeoutSeconds = 60;

using Context = std::shared_ptr<const rx::RequestExecutionContext>;

// Runs the executor and settles the reply with its result or error.
boost::asio::awaitable<void> execute_and_reply(const Context& context, ipc::Invocation& invocation,
                                               rx::RequestExecuteInput input) {
  auto result = co_await rx::execute_request(*context, std::move(input));
  if (!result) co_return account_reply::error(invocation, core::CommandError::from_core(std::move(result).error()));
  auto written = core::json::to_value(*result);
  if (!written) co_return invocation.reply.reject_text(written.error().text());
  invocation.reply.resolve(*written);
}

namespace nc = core::network_control;
using NetworkControl = std::shared_ptr<const nc::NetworkControlService>;

template <class T>
void reply_network_result(ipc::Invocation& invocation, core::CoreResult<T> result) {
  if (!result) return account_reply::error(invocation, core::CommandError::from_core(std::move(result).error()));
  auto written = core::json::to_value(*result);
  if (!written) return invocation.reply.reject_text(written.error().text());
  invocation.reply.resolve(*written);
}

// The identifiers of a network command, parsed in order after the online guard; the first
// failure is the command's error.
struct ParsedIds {
  std::vector<core::Uuid> ids;
  std::optional<core::CommandError> error;
};

ParsedIds online_and_ids(const AppState& state, std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  ParsedIds out;
  if (auto offline = network_commands::require_online(state)) {
    out.error = std::move(offline);
    return out;
  }
  for (const auto& [name, text] : args) {
    auto id = network_commands::parse_uuid_arg(name, text);
    if (!id) {
      out.error = std::move(id).error();
      return out;
    }
    out.ids.push_back(*id);
  }
  return out;
}

// The network-control handle, or the command's error already sent.
boost::asio::awaitable<NetworkControl> network_control_or_reject(AppState& state, ipc::Invocation& invocation) {
  auto handle = co_await lifecycle::domain_policy_handle(state.agent_lifecycle());
  if (!handle) {
    account_reply::error(invocation, core::CommandError::from_core(std::move(handle).error()));
    co_return nullptr;
  }
  co_return std::move(handle).value();
}

}  // namespace

namespace network_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return account_reply::require_online(state, kNetworkOfflineMessage);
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
    if (!core::is_valid_utf8(header.name) || !core::is_valid_utf8(header.value)) continue;
    if (rx::is_dropped_request_header(header.name)) continue;
    input.headers.push_back({header.name, header.value});
  }
  input.body_base64 = core::base64_encode(record.request_body.bytes);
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
    if (auto offline = network_commands::require_online(*state)) co_return account_reply::error(invocation, *offline);
  }
  auto context = co_await lifecycle::request_execution_handle(state->agent_lifecycle());
  if (!context) co_return account_reply::error(invocation, core::CommandError::from_core(std::move(context).error()));
  co_await execute_and_reply(*context, invocation, std::move(input));
}

boost::asio::awaitable<void> request_replay(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto capture_text = p.required<std::string>("captureId");
  const auto route = p.required<capture::CaptureExecutionRoute>("executionRoute");
  if (!p.ok()) co_return p.reject(invocation);
  if (route == capture::CaptureExecutionRoute::VURU_PUBLIC) {
    if (auto offline = network_commands::require_online(*state)) co_return account_reply::error(invocation, *offline);
  }
  auto capture_id = network_commands::parse_uuid_arg("capture_id", capture_text);
  if (!capture_id) co_return account_reply::error(invocation, capture_id.error());
  auto context = co_await lifecycle::request_execution_handle(state->agent_lifecycle());
  if (!context) co_return account_reply::error(invocation, core::CommandError::from_core(std::move(context).error()));
  auto record = state->request_debugger()->get_record(*capture_id);
  if (!record) co_return account_reply::error(invocation, core::CommandError::from_core(std::move(record).error()));
  if (!*record) {
    co_return account_reply::error(invocation,
                             core::CommandError::from_core(core::CoreError::capture("原始 Capture 不存在或已被内存淘汰")));
  }
  auto input = network_commands::replay_input(**record, route);
  if (!input) co_return account_reply::error(invocation, core::CommandError::from_core(std::move(input).error()));
  co_await execute_and_reply(*context, invocation, std::move(input).value());
}

boost::asio::awaitable<void> domain_access_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  const auto domain_text = p.required<std::string>("domainId");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed = online_and_ids(*state, {{"project_id", project_text}, {"domain_id", domain_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::get_domain_access_policy(*service, parsed.ids[0], parsed.ids[1]));
}

boost::asio::awaitable<void> domain_access_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  const auto domain_text = p.required<std::string>("domainId");
  const auto request = p.required<nc::DomainPolicyUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed = online_and_ids(*state, {{"project_id", project_text}, {"domain_id", domain_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::update_domain_access_policy(*service, parsed.ids[0], parsed.ids[1],
                                                                            request.expected_revision, request.ip_mode));
}

boost::asio::awaitable<void> domain_rules_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  const auto domain_text = p.required<std::string>("domainId");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed = online_and_ids(*state, {{"project_id", project_text}, {"domain_id", domain_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::list_domain_ip_rules(*service, parsed.ids[0], parsed.ids[1]));
}

boost::asio::awaitable<void> domain_rule_create(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  const auto domain_text = p.required<std::string>("domainId");
  auto request = p.required<nc::DomainRuleCreateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed = online_and_ids(*state, {{"project_id", project_text}, {"domain_id", domain_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation,
                       co_await nc::create_domain_ip_rule(*service, parsed.ids[0], parsed.ids[1], std::move(request)));
}

boost::asio::awaitable<void> domain_rule_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  const auto domain_text = p.required<std::string>("domainId");
  const auto rule_text = p.required<std::string>("ruleId");
  auto request = p.required<nc::DomainRuleUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed =
      online_and_ids(*state, {{"project_id", project_text}, {"domain_id", domain_text}, {"rule_id", rule_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::update_domain_ip_rule(*service, parsed.ids[0], parsed.ids[1],
                                                                      parsed.ids[2], std::move(request)));
}

boost::asio::awaitable<void> domain_rule_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  const auto domain_text = p.required<std::string>("domainId");
  const auto rule_text = p.required<std::string>("ruleId");
  const auto revision = p.required<std::uint64_t>("expectedPolicyRevision");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed =
      online_and_ids(*state, {{"project_id", project_text}, {"domain_id", domain_text}, {"rule_id", rule_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  auto deleted = co_await nc::delete_domain_ip_rule(*service, parsed.ids[0], parsed.ids[1], parsed.ids[2], revision);
  if (!deleted) co_return account_reply::error(invocation, core::CommandError::from_core(std::move(deleted).error()));
  invocation.reply.resolve(boost::json::value(nullptr));
}

boost::asio::awaitable<void> project_activation_events(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  auto cursor = p.optional<std::string>("cursor");
  const auto limit = p.optional<std::uint32_t>("limit");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed = online_and_ids(*state, {{"project_id", project_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::list_project_activation_events(
                                       *service, parsed.ids[0], std::move(cursor), limit.value_or(nc::kDefaultPageLimit)));
}

boost::asio::awaitable<void> project_device_history(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  const auto project_text = p.required<std::string>("projectId");
  auto cursor = p.optional<std::string>("cursor");
  const auto limit = p.optional<std::uint32_t>("limit");
  if (!p.ok()) co_return p.reject(invocation);
  const auto parsed = online_and_ids(*state, {{"project_id", project_text}});
  if (parsed.error) co_return account_reply::error(invocation, *parsed.error);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::list_project_device_history(
                                       *service, parsed.ids[0], std::move(cursor), limit.value_or(nc::kDefaultPageLimit)));
}

boost::asio::awaitable<void> target_probe(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  auto request = p.required<nc::TargetProbeCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  const auto service = co_await network_control_or_reject(*state, invocation);
  if (!service) co_return;
  reply_network_result(invocation, co_await nc::probe_target(*service, std::move(request)));
}

}  // namespace vuru::desktop::commands
