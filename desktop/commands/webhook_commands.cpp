#include "desktop/commands/webhook_commands.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "core/common/text.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/request_execution/executor.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_guard.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"
#include "desktop/lifecycle/agent_lifecycle.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace inbox = core::webhook_inbox;

constexpr std::string_view kReplayPathInvalidMessage =
    "Webhook 重放目标 Path 必须以 / 开头，且不能包含 Fragment 或控制字符";
constexpr std::string_view kIdempotencyKeyPrefix = "webhook:";
constexpr std::uint64_t kWebhookReplayTimeoutSeconds = 60;

// The update's body action: the exact words keep, clear and replace; replace needs a body that
// is not blank.
core::Result<inbox::WebhookResponseBodyAction, core::CommandError> body_action_of(
    const std::string& action, const std::optional<std::string>& body) {
  using Kind = inbox::WebhookResponseBodyAction::Kind;
  if (action == "keep") return inbox::WebhookResponseBodyAction{Kind::keep, {}};
  if (action == "clear") return inbox::WebhookResponseBodyAction{Kind::clear, {}};
  if (action == "replace") {
    if (!body || core::is_blank(*body)) {
      return core::CommandError::validation("WEBHOOK_RESPONSE_BODY_REQUIRED", "替换静态响应正文时必须提供正文");
    }
    return inbox::WebhookResponseBodyAction{Kind::replace, *body};
  }
  return core::CommandError::validation("WEBHOOK_RESPONSE_BODY_ACTION_INVALID", "Webhook 响应正文更新动作无效");
}

// The reported outcome of an execution that ended in an error: the error's own code where it
// carries one, never its message.
inbox::WebhookReplayResultInput failed_replay_report(const core::CoreError& error) {
  inbox::WebhookReplayResultInput report;
  const auto code = error.code();
  report.error_code = code ? std::string(*code) : std::string(inbox::kReplayFailedCode);
  report.error_message = std::string(inbox::kReplayFailedMessage);
  return report;
}

inbox::WebhookReplayResultInput replay_report_of(const core::request_execution::RequestExecutionResult& result) {
  inbox::WebhookReplayResultInput report;
  report.succeeded = !result.error_code.has_value();
  report.response_status_code = result.status_code;
  report.response_duration_ms = result.duration_ms;
  report.response_body_size = result.body_size;
  report.error_code = result.error_code;
  report.error_message = result.error_message;
  return report;
}

}  // namespace

namespace webhook_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  if (state.is_online_mode()) return std::nullopt;
  return core::CommandError::online_authentication_required(std::string(kWebhookOfflineMessage));
}

core::Result<std::vector<core::Uuid>, core::CommandError> parse_item_ids(const std::vector<std::string>& texts) {
  std::vector<core::Uuid> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    auto id = ipc::parse_uuid("item_id", text, ipc::UuidRule::resource);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  return ids;
}

core::Result<std::string, core::CommandError> validate_replay_target_path(std::string_view text) {
  auto path = inbox::normalize_replay_target_path(text);
  if (!path) return core::CommandError::validation("WEBHOOK_REPLAY_PATH_INVALID", std::string(kReplayPathInvalidMessage));
  return std::move(path).value();
}

std::string replay_idempotency_key(const std::optional<std::string>& given) {
  if (given) {
    const std::string_view trimmed = core::trim_unicode_whitespace(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kIdempotencyKeyPrefix) + core::new_uuid_v7().to_string();
}

}  // namespace webhook_commands

using webhook_commands::parse_item_ids;

asio::awaitable<void> webhook_inboxes_list(AppHandle& app, ipc::Invocation invocation) {
  auto list = [](AppState& state) { return inbox::list_inboxes(*state.auth_manager()); };
  co_await reply_guarded(app, invocation, webhook_commands::require_online, std::move(list));
}

asio::awaitable<void> webhook_inbox_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  auto call = [&](AppState& state) { return inbox::get_inbox(*state.auth_manager(), inbox_id); };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_inbox_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  auto call = [&](AppState& state) { return inbox::delete_inbox(*state.auth_manager(), inbox_id, expected_revision); };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_inbox_create(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<inbox::WebhookInboxCreateCommandRequest>("request");
  const auto state = p.guarded_state(webhook_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto project_id = ipc::parse_uuid("project_id", request.project_id, ipc::UuidRule::resource);
  if (!project_id) co_return ipc::reject(invocation, project_id.error());
  auto domain_id = ipc::parse_optional_uuid("domain_id", request.domain_id, ipc::UuidRule::resource);
  if (!domain_id) co_return ipc::reject(invocation, domain_id.error());
  inbox::WebhookInboxCreateInput input{*project_id,
                                       *domain_id,
                                       std::move(request.name),
                                       request.auth_mode,
                                       request.retention_hours,
                                       request.max_item_bytes,
                                       request.response_mode,
                                       request.response_status_code,
                                       std::move(request.response_content_type),
                                       std::move(request.response_body_base64)};
  auto created = co_await inbox::create_inbox(*state->auth_manager(), state->webhook_secret_headers(), std::move(input));
  ipc::reply(invocation, created);
}

asio::awaitable<void> webhook_inbox_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  auto request = p.required<inbox::WebhookInboxUpdateCommandRequest>("request");
  auto call = [&](AppState& state) { return inbox::update_inbox(*state.auth_manager(), inbox_id, std::move(request)); };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_secret_rotate(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  const auto auth_mode = p.optional<std::uint32_t>("authMode");
  auto call = [&](AppState& state) {
    return inbox::rotate_inbox_secret(*state.auth_manager(), state.webhook_secret_headers(), inbox_id,
                                      expected_revision, auth_mode);
  };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_items_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto before_id = p.optional_uuid("beforeId", ipc::UuidRule::resource);
  const auto limit = p.optional<std::uint32_t>("limit");
  auto call = [&](AppState& state) {
    return inbox::list_items(*state.auth_manager(), inbox_id, before_id, inbox::effective_item_limit(limit));
  };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_item_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto item_id = p.uuid("itemId", ipc::UuidRule::resource);
  auto call = [&](AppState& state) { return inbox::get_item_raw(*state.auth_manager(), inbox_id, item_id); };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_item_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto item_id = p.uuid("itemId", ipc::UuidRule::resource);
  auto call = [&](AppState& state) { return inbox::delete_item(*state.auth_manager(), inbox_id, item_id); };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_items_batch_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_texts = p.required<std::vector<std::string>>("itemIds");
  const auto state = p.guarded_state(webhook_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  // The item ids are checked before the inbox id.
  auto item_ids = parse_item_ids(item_texts);
  if (!item_ids) co_return ipc::reject(invocation, item_ids.error());
  auto inbox_id = ipc::parse_uuid("inbox_id", inbox_text, ipc::UuidRule::resource);
  if (!inbox_id) co_return ipc::reject(invocation, inbox_id.error());
  auto deleted = co_await inbox::batch_delete_items(*state->auth_manager(), *inbox_id, std::move(item_ids).value());
  if (!deleted) co_return ipc::reject(invocation, deleted.error());
  ipc::resolve(invocation, boost::json::value(*deleted));
}

asio::awaitable<void> webhook_fallback_routes_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  auto call = [&](AppState& state) { return inbox::list_fallback_routes(*state.auth_manager(), project_id); };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_fallback_route_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  const auto route_id = p.uuid("routeId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  auto call = [&](AppState& state) {
    return inbox::delete_fallback_route(*state.auth_manager(), project_id, route_id, expected_revision);
  };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_fallback_route_create(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  auto request = p.required<inbox::WebhookFallbackRouteCreateCommandRequest>("request");
  const auto state = p.guarded_state(webhook_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto domain_id = ipc::parse_uuid("domain_id", request.domain_id, ipc::UuidRule::resource);
  if (!domain_id) co_return ipc::reject(invocation, domain_id.error());
  auto inbox_id = ipc::parse_uuid("inbox_id", request.inbox_id, ipc::UuidRule::resource);
  if (!inbox_id) co_return ipc::reject(invocation, inbox_id.error());
  inbox::WebhookFallbackRouteCreateInput input{*domain_id,
                                               *inbox_id,
                                               std::move(request.name),
                                               std::move(request.normalized_path),
                                               std::move(request.methods),
                                               std::move(request.provider_code),
                                               request.response_mode,
                                               request.response_status_code,
                                               std::move(request.response_content_type),
                                               std::move(request.response_body_base64)};
  auto created = co_await inbox::create_fallback_route(*state->auth_manager(), project_id, std::move(input));
  ipc::reply(invocation, created);
}

asio::awaitable<void> webhook_fallback_route_set_enabled(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  const auto route_id = p.uuid("routeId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  const auto enabled = p.required<bool>("enabled");
  auto call = [&](AppState& state) {
    return inbox::set_fallback_route_enabled(*state.auth_manager(), project_id, route_id, expected_revision, enabled);
  };
  co_await reply_guarded(p, invocation, webhook_commands::require_online, std::move(call));
}

asio::awaitable<void> webhook_fallback_route_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto project_text = p.required<std::string>("projectId");
  const auto route_text = p.required<std::string>("routeId");
  auto request = p.required<inbox::WebhookFallbackRouteUpdateCommandRequest>("request");
  const auto state = p.guarded_state(webhook_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  // The body action is examined before the identifiers.
  auto action = body_action_of(request.response_body_action, request.response_body_base64);
  if (!action) co_return ipc::reject(invocation, action.error());
  auto project_id = ipc::parse_uuid("project_id", project_text, ipc::UuidRule::resource);
  if (!project_id) co_return ipc::reject(invocation, project_id.error());
  auto route_id = ipc::parse_uuid("route_id", route_text, ipc::UuidRule::resource);
  if (!route_id) co_return ipc::reject(invocation, route_id.error());
  auto domain_id = ipc::parse_uuid("domain_id", request.domain_id, ipc::UuidRule::resource);
  if (!domain_id) co_return ipc::reject(invocation, domain_id.error());
  auto inbox_id = ipc::parse_uuid("inbox_id", request.inbox_id, ipc::UuidRule::resource);
  if (!inbox_id) co_return ipc::reject(invocation, inbox_id.error());
  inbox::WebhookFallbackRouteUpdateInput input{request.expected_revision,
                                               *domain_id,
                                               *inbox_id,
                                               std::move(request.name),
                                               std::move(request.normalized_path),
                                               std::move(request.methods),
                                               std::move(request.provider_code),
                                               request.enabled,
                                               request.response_mode,
                                               request.response_status_code,
                                               std::move(request.response_content_type),
                                               std::move(action).value()};
  auto updated =
      co_await inbox::update_fallback_route(*state->auth_manager(), *project_id, *route_id, std::move(input));
  ipc::reply(invocation, updated);
}

asio::awaitable<void> webhook_deliveries_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_text = p.required<std::string>("itemId");
  const auto before_text = p.optional<std::string>("beforeId");
  const auto limit = p.optional<std::uint32_t>("limit");
  const auto state = p.guarded_state(webhook_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  // The cursor is examined first, then the inbox, then the item.
  auto before_id = ipc::parse_optional_uuid("before_id", before_text, ipc::UuidRule::resource);
  if (!before_id) co_return ipc::reject(invocation, before_id.error());
  auto inbox_id = ipc::parse_uuid("inbox_id", inbox_text, ipc::UuidRule::resource);
  if (!inbox_id) co_return ipc::reject(invocation, inbox_id.error());
  auto item_id = ipc::parse_uuid("item_id", item_text, ipc::UuidRule::resource);
  if (!item_id) co_return ipc::reject(invocation, item_id.error());
  const std::uint32_t page_size = limit.value_or(inbox::kDefaultDeliveryLimit);
  auto page = co_await inbox::list_deliveries(*state->auth_manager(), *inbox_id, *item_id, *before_id, page_size);
  ipc::reply(invocation, page);
}

asio::awaitable<void> webhook_replay(AppHandle& app, ipc::Invocation invocation) {
  namespace rx = core::request_execution;
  ipc::Parameters p{app, invocation};
  auto request = p.required<inbox::WebhookReplayCommandRequest>("request");
  const auto state = p.guarded_state(webhook_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto inbox_id = ipc::parse_uuid("inbox_id", request.inbox_id, ipc::UuidRule::resource);
  if (!inbox_id) co_return ipc::reject(invocation, inbox_id.error());
  auto item_id = ipc::parse_uuid("item_id", request.item_id, ipc::UuidRule::resource);
  if (!item_id) co_return ipc::reject(invocation, item_id.error());
  auto project_id = ipc::parse_uuid("project_id", request.project_id, ipc::UuidRule::resource);
  if (!project_id) co_return ipc::reject(invocation, project_id.error());
  auto domain_id = ipc::parse_uuid("domain_id", request.domain_id, ipc::UuidRule::resource);
  if (!domain_id) co_return ipc::reject(invocation, domain_id.error());
  std::string idempotency_key = webhook_commands::replay_idempotency_key(request.idempotency_key);
  core::auth::AuthManager& auth = *state->auth_manager();

  auto item = co_await inbox::get_item_raw(auth, *inbox_id, *item_id);
  if (!item) co_return ipc::reject(invocation, std::move(item).error());
  auto target_path = webhook_commands::validate_replay_target_path(request.target_path_and_query);
  if (!target_path) co_return ipc::reject(invocation, target_path.error());

  inbox::WebhookReplayDeliveryCreateInput create{inbox::delivery_type(request.route), *project_id, *domain_id,
                                                 *target_path, std::nullopt, std::move(idempotency_key)};
  auto created = co_await inbox::create_replay_delivery(auth, *inbox_id, *item_id, std::move(create));
  if (!created) co_return ipc::reject(invocation, std::move(created).error());

  auto context = co_await lifecycle::request_execution_handle(state->agent_lifecycle());
  if (!context) co_return ipc::reject(invocation, std::move(context).error());

  rx::RequestExecuteInput input;
  input.project_id = *project_id;
  input.domain_id = *domain_id;
  input.execution_route = request.route == inbox::WebhookReplayRoute::local ? rx::CaptureExecutionRoute::LOCAL_DIRECT
                                                                            : rx::CaptureExecutionRoute::VURU_PUBLIC;
  input.request_origin = rx::CaptureRequestOrigin::WEBHOOK_REPLAY;
  input.method = item->summary.method;
  input.public_path_and_query = *target_path;
  // The bytes as received, not the display texts.
  input.headers = inbox::replay_headers(item->raw_headers, state->webhook_secret_headers().names(*inbox_id));
  input.body_base64 = item->body_base64;
  input.timeout_seconds = kWebhookReplayTimeoutSeconds;
  input.follow_redirects = false;
  auto executed = co_await rx::execute_request(**context, std::move(input));

  auto report = executed ? replay_report_of(*executed) : failed_replay_report(executed.error());
  report.inbox_id = *inbox_id;
  report.item_id = *item_id;
  report.delivery_id = created->id;
  auto reported = co_await inbox::report_replay_result(auth, std::move(report));
  // After a failed execution the report's own outcome does not change the answer: the execution
  // error is it.
  if (!executed) co_return ipc::reject(invocation, std::move(executed).error());
  if (!reported) co_return ipc::reject(invocation, std::move(reported).error());

  auto delivery = ipc::json_of(*reported);
  if (!delivery) co_return ipc::reject(invocation, delivery.error());
  auto execution = ipc::json_of(*executed);
  if (!execution) co_return ipc::reject(invocation, execution.error());
  ipc::resolve(invocation, boost::json::object{{"delivery", std::move(*delivery)}, {"execution", std::move(*execution)}});
}

}  // namespace vuru::desktop::commands
