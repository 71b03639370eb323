/*
 * Turns front-end invocations into calls on the request executor or the network-control service
 * and settles each invocation with the outcome. A command reads its arguments through an
 * ipc::Parameters, which also takes in the online refusal where one applies, and one p.ok() check
 * stands between that and the agent work. Execute and replay then fetch the execution handle and
 * pass a RequestExecuteInput to execute_and_reply. The domain, history and probe commands wrap
 * their service call in a lambda that reply_on_service runs. Helpers borrow the invocation and
 * arguments from the handler's coroutine frame, so a handler must await its helper before it
 * returns.
 */
#include "desktop/commands/network_commands.hpp"

#include <string>
#include <utility>

#include "core/common/base64.hpp"
#include "core/common/utf8.hpp"
#include "core/network_control/network_control.hpp"
#include "core/request_execution/composer.hpp"
#include "core/request_execution/executor.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/lifecycle/domain_policy_handle.hpp"

namespace vuru::desktop::commands {
namespace {

namespace capture = core::capture;
namespace rx = core::request_execution;

// Fixed for replays, since request_replay reads no timeout argument; request_execute sends
// whatever timeout its parsed input holds.
constexpr std::uint64_t kReplayTimeoutSeconds = 60;

using Execution = std::shared_ptr<const rx::RequestExecutionContext>;

// Runs the executor and settles the reply with its result or error.
boost::asio::awaitable<void> execute_and_reply(const Execution& execution, ipc::Invocation& invocation,
                                               rx::RequestExecuteInput input) {
  // The caller holds the shared_ptr until this await is done, which keeps the context alive
  // although only a reference is passed.
  auto result = co_await rx::execute_request(*execution, std::move(input));
  ipc::reply(invocation, result);
}

namespace nc = core::network_control;
using NetworkControl = std::shared_ptr<const nc::NetworkControlService>;

// `call(service)` on the agent's network-control service (a failure to get it rejects the call),
// its outcome replied as it is.
template <class Call>
boost::asio::awaitable<void> reply_on_service(const NetworkContext& context, ipc::Invocation& invocation, Call call) {
  auto handle = co_await lifecycle::domain_policy_handle(*context.lifecycle);
  if (!handle) co_return ipc::reject(invocation, std::move(handle).error());
  // Held by value in this frame so that the service lives until the call has completed, whatever
  // the lifecycle does with its own reference meanwhile.
  const NetworkControl service = std::move(handle).value();
  // `call` runs once at most. The lambdas below rely on that, because some of them move their
  // captured arguments into the service call; a retry here would send emptied values.
  auto outcome = co_await call(*service);
  ipc::reply(invocation, outcome);
}

// The domain a policy or rule command acts on: its two identifiers.
struct DomainTarget {
  core::Uuid project_id;
  core::Uuid domain_id;
};

// What every domain command reads first, in this order: the guard, then "projectId" and "domainId".
DomainTarget read_domain_target(const NetworkContext& context, ipc::Parameters& p) {
  p.refuse(network_commands::require_online(context));
  // Reading goes on after a refusal or a bad identifier, so the returned ids mean something only
  // once the caller has seen p.ok() hold.
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  const auto domain_id = p.uuid("domainId", ipc::UuidRule::nil_as_invalid);
  return DomainTarget{project_id, domain_id};
}

// The domain reads (access policy, rule list), which take no argument but the domain.
template <class Response>
boost::asio::awaitable<void> reply_domain_read(
    const NetworkContext& context, ipc::Invocation& invocation,
    boost::asio::awaitable<core::CoreResult<Response>> (*read)(const nc::NetworkControlService&, core::Uuid,
                                                               core::Uuid)) {
  // `Response` is deduced from the function handed in, so another read with the same signature
  // needs only a one-line handler.
  ipc::Parameters p{invocation};
  const auto at = read_domain_target(context, p);
  if (!p.ok()) co_return p.reject(invocation);
  // Capturing by reference is sound because this frame, which owns `at`, stays suspended until
  // reply_on_service has finished. Starting the call without awaiting it would leave the
  // references dangling.
  auto call = [&](const nc::NetworkControlService& service) { return read(service, at.project_id, at.domain_id); };
  co_await reply_on_service(context, invocation, std::move(call));
}

// The project histories, read a page at a time: "projectId", then an optional "cursor" and "limit".
template <class Page>
boost::asio::awaitable<void> reply_history_page(
    const NetworkContext& context, ipc::Invocation& invocation,
    boost::asio::awaitable<core::CoreResult<Page>> (*list)(const nc::NetworkControlService&, core::Uuid,
                                                           std::optional<std::string>, std::uint32_t)) {
  ipc::Parameters p{invocation};
  p.refuse(network_commands::require_online(context));
  const auto project_id = p.uuid("projectId", ipc::UuidRule::nil_as_invalid);
  auto cursor = p.optional<std::string>("cursor");
  const auto limit = p.optional<std::uint32_t>("limit");
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const nc::NetworkControlService& service) {
    // Only an absent limit becomes kDefaultPageLimit; a limit of 0 is a present value and is
    // passed on as 0, so bounding it is not done here.
    return list(service, project_id, std::move(cursor), limit.value_or(nc::kDefaultPageLimit));
  };
  co_await reply_on_service(context, invocation, std::move(call));
}

}  // namespace

namespace network_commands {

std::optional<core::CommandError> require_online(const NetworkContext& context) {
  return require_online_mode(context.is_online(), kNetworkOfflineMessage);
}

core::CoreResult<rx::RequestExecuteInput> replay_input(const capture::CaptureRecord& record,
                                                       capture::CaptureExecutionRoute route) {
  // Tested before anything is copied: only part of the original body is left in such a record, and
  // sending that part would be a different request from the captured one.
  if (record.request_body.truncated) return core::CoreError::capture("原始请求 Body 已被截断，无法精确重放");
  rx::RequestExecuteInput input;
  input.project_id = record.project_id;
  input.domain_id = record.domain_id;
  input.execution_route = route;
  input.request_origin = capture::CaptureRequestOrigin::NETWORK_REPLAY;
  input.method = record.method;
  input.public_path_and_query = record.public_path_and_query;
  for (const auto& header : record.request_headers) {
    // Name and value are tested separately, and a header that fails is left out without failing
    // the replay. The others keep their order, and repeated names stay separate entries. With
    // three headers of which the second has the byte 0xFF in its value, the first and the third
    // are sent.
    if (!core::is_valid_utf8(header.name) || !core::is_valid_utf8(header.value)) continue;
    // Asks the request execution module's own predicate instead of keeping a second list of names
    // here, so the two cannot drift apart.
    if (rx::is_dropped_request_header(header.name)) continue;
    input.headers.push_back({header.name, header.value});
  }
  // A captured body can hold arbitrary bytes while the input carries text, hence the encoding: the
  // three bytes "abc" become "YWJj".
  input.body_base64 = core::base64_encode(record.request_body.bytes);
  input.timeout_seconds = kReplayTimeoutSeconds;
  // A redirect answer is thus itself the result of the replay, and its target is not requested.
  input.follow_redirects = false;
  // Links the new request to the record it was made from, next to the NETWORK_REPLAY origin set
  // above.
  input.origin_capture_id = record.capture_id;
  return input;
}

}  // namespace network_commands

boost::asio::awaitable<void> request_execute(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto input = p.required<rx::RequestExecuteInput>("request");
  // The guard depends on the route, so it can only come after the parse; other routes run without
  // the online mode. After a failed parse `input` is just a placeholder, and whichever branch it
  // takes, the p.ok() check below ends the command.
  if (input.execution_route == capture::CaptureExecutionRoute::VURU_PUBLIC) {
    p.refuse(network_commands::require_online(context));
  }
  if (!p.ok()) co_return p.reject(invocation);
  auto execution = co_await lifecycle::request_execution_handle(*context.lifecycle);
  if (!execution) co_return ipc::reject(invocation, std::move(execution).error());
  co_await execute_and_reply(*execution, invocation, std::move(input));
}

boost::asio::awaitable<void> request_replay(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto capture_id = p.uuid("captureId", ipc::UuidRule::nil_as_invalid);
  const auto route = p.required<capture::CaptureExecutionRoute>("executionRoute");
  // Same rule as in request_execute: only the VURU_PUBLIC route asks for the online mode. Here the
  // route is an argument of its own and need not match the one the capture was taken on.
  if (route == capture::CaptureExecutionRoute::VURU_PUBLIC) p.refuse(network_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto execution = co_await lifecycle::request_execution_handle(*context.lifecycle);
  if (!execution) co_return ipc::reject(invocation, std::move(execution).error());
  // Looked up after the await, so the answer reflects the store at this moment; a capture that was
  // evicted while the handle was being fetched is reported as missing.
  auto record = context.lifecycle->request_debugger()->get_record(capture_id);
  if (!record) co_return ipc::reject(invocation, std::move(record).error());
  // Two layers are unwrapped: the failed result above means the lookup itself went wrong, while a
  // success with nothing inside means that no record has this id.
  if (!*record) {
    co_return ipc::reject(invocation, core::CoreError::capture("原始 Capture 不存在或已被内存淘汰"));
  }
  auto input = network_commands::replay_input(**record, route);
  // A truncated body is refused here, before the executor has been given anything.
  if (!input) co_return ipc::reject(invocation, std::move(input).error());
  co_await execute_and_reply(*execution, invocation, std::move(input).value());
}

boost::asio::awaitable<void> domain_access_get(const NetworkContext& context, ipc::Invocation invocation) {
  co_await reply_domain_read(context, invocation, nc::get_domain_access_policy);
}

boost::asio::awaitable<void> domain_access_update(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto at = read_domain_target(context, p);
  const auto request = p.required<nc::DomainPolicyUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const nc::NetworkControlService& service) {
    // The expected revision goes on exactly as the front end sent it; this command makes no
    // comparison of its own, so a mismatch can only show up as an error in the service's outcome.
    return nc::update_domain_access_policy(service, at.project_id, at.domain_id, request.expected_revision,
                                           request.ip_mode);
  };
  co_await reply_on_service(context, invocation, std::move(call));
}

boost::asio::awaitable<void> domain_rules_list(const NetworkContext& context, ipc::Invocation invocation) {
  co_await reply_domain_read(context, invocation, nc::list_domain_ip_rules);
}

boost::asio::awaitable<void> domain_rule_create(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto at = read_domain_target(context, p);
  auto request = p.required<nc::DomainRuleCreateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const nc::NetworkControlService& service) {
    // Leaves `request` emptied, so nothing after this call may read it.
    return nc::create_domain_ip_rule(service, at.project_id, at.domain_id, std::move(request));
  };
  co_await reply_on_service(context, invocation, std::move(call));
}

boost::asio::awaitable<void> domain_rule_update(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto at = read_domain_target(context, p);
  const auto rule_id = p.uuid("ruleId", ipc::UuidRule::nil_as_invalid);
  auto request = p.required<nc::DomainRuleUpdateCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const nc::NetworkControlService& service) {
    // The three ids share one type, so the compiler will not notice a swap; keep the order
    // project, domain, rule.
    return nc::update_domain_ip_rule(service, at.project_id, at.domain_id, rule_id, std::move(request));
  };
  co_await reply_on_service(context, invocation, std::move(call));
}

boost::asio::awaitable<void> domain_rule_delete(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto at = read_domain_target(context, p);
  const auto rule_id = p.uuid("ruleId", ipc::UuidRule::nil_as_invalid);
  // A plain argument here, not a field of a "request" object as in the update commands. It is
  // required, so a delete that names no revision is rejected before the service is reached.
  const auto revision = p.required<std::uint64_t>("expectedPolicyRevision");
  if (!p.ok()) co_return p.reject(invocation);
  auto call = [&](const nc::NetworkControlService& service) {
    return nc::delete_domain_ip_rule(service, at.project_id, at.domain_id, rule_id, revision);
  };
  co_await reply_on_service(context, invocation, std::move(call));
}

// Differs from project_device_history only in the list function, from which the page type is
// deduced; argument names and defaults are shared in reply_history_page.
boost::asio::awaitable<void> project_activation_events(const NetworkContext& context, ipc::Invocation invocation) {
  co_await reply_history_page(context, invocation, nc::list_project_activation_events);
}

boost::asio::awaitable<void> project_device_history(const NetworkContext& context, ipc::Invocation invocation) {
  co_await reply_history_page(context, invocation, nc::list_project_device_history);
}

boost::asio::awaitable<void> target_probe(const NetworkContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<nc::TargetProbeCommandRequest>("request");
  if (!p.ok()) co_return p.reject(invocation);
  // The probe still goes through the network-control handle, so a failure to get that handle
  // rejects the command before any connection is tried.
  auto call = [&](const nc::NetworkControlService& service) { return nc::probe_target(service, std::move(request)); };
  co_await reply_on_service(context, invocation, std::move(call));
}

}  // namespace vuru::desktop::commands
