/*
 * Sends a stored webhook item again and records how that went. Control runs through replay_item,
 * which awaits each step in turn and passes on what the step produced: the item's method, headers
 * and body go into the executor's input, and the id of the opened delivery goes into the report.
 * The small helpers above it turn an execution result or an error into that report, and a
 * CoreError into the CommandError that callers see. A plan should already carry its idempotency
 * key, which replay_idempotency_key makes beforehand.
 */
#include "core/webhook_inbox/replay.hpp"

#include <utility>

#include "core/common/random_unavailable.hpp"
#include "core/common/text.hpp"
#include "core/common/uuid_v7.hpp"

namespace vuru::core::webhook_inbox {
namespace {

namespace rx = request_execution;

// Also the answer for a blank or overlong path, since validate_replay_target_path puts this text
// in place of whatever error the normalising gave.
constexpr std::string_view kReplayPathInvalidMessage =
    "Webhook 重放目标 Path 必须以 / 开头，且不能包含 Fragment 或控制字符";
constexpr std::string_view kIdempotencyKeyPrefix = "webhook:";

// The reported outcome of an execution that ended in an error: the error's own code where it
// carries one, never its message.
WebhookReplayResultInput failed_replay_report(const CoreError& error) {
  // The success flag stays false and the status, duration and size keep their defaults, as an
  // execution that ended in an error has no response to describe.
  WebhookReplayResultInput report;
  const auto code = error.code();
  report.error_code = code ? std::string(*code) : std::string(kReplayFailedCode);
  report.error_message = std::string(kReplayFailedMessage);
  return report;
}

WebhookReplayResultInput replay_report_of(const rx::RequestExecutionResult& result) {
  WebhookReplayResultInput report;
  // Success hangs on the error code alone, not on the HTTP status: a 500 answer without an error
  // code is reported as succeeded with status 500.
  report.succeeded = !result.error_code.has_value();
  report.response_status_code = result.status_code;
  report.response_duration_ms = result.duration_ms;
  report.response_body_size = result.body_size;
  report.error_code = result.error_code;
  report.error_message = result.error_message;
  return report;
}

CommandError command_error(CoreError error) { return CommandError::from_core(std::move(error)); }

}  // namespace

CoreResult<std::string> replay_idempotency_key(const std::optional<std::string>& given) {
  if (given) {
    // Only a view into the given text, hence the copy on return. " order-7 " becomes "order-7";
    // the length is checked later, by create_replay_delivery.
    const std::string_view trimmed = trim_unicode_whitespace(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const auto id = new_uuid_v7();
  if (!id) return CoreError::webhook(std::string(random_unavailable_message<"无法生成重放幂等键">));
  return std::string(kIdempotencyKeyPrefix) + id->to_string();
}

Result<std::string, CommandError> validate_replay_target_path(std::string_view text) {
  auto path = normalize_replay_target_path(text);
  if (!path) return CommandError::validation("WEBHOOK_REPLAY_PATH_INVALID", std::string(kReplayPathInvalidMessage));
  return std::move(path).value();
}

boost::asio::awaitable<Result<WebhookReplayOutcome, CommandError>> replay_item(auth::AuthManager& auth,
                                                                                 const SecretHeaderMemory& secrets,
                                                                                 WebhookReplayPlan plan,
                                                                                 ReplayExecutionContext context) {
  // Both references must outlive the awaited replay; the plan and the context are held by value,
  // so they last across every suspension.
  auto item = co_await get_item_raw(auth, plan.inbox_id, plan.item_id);
  if (!item) co_return command_error(std::move(item).error());
  // Checked before the delivery is created, so a bad path leaves no delivery behind.
  auto target_path = validate_replay_target_path(plan.target_path_and_query);
  if (!target_path) co_return std::move(target_path).error();

  // Filled by position, so it depends on the member order of WebhookReplayDeliveryCreateBody; the
  // empty value is developer_request_id. The path is copied because the executor's input needs it
  // again.
  WebhookReplayDeliveryCreateInput create{delivery_type(plan.route), plan.project_id, plan.domain_id,
                                          *target_path,              std::nullopt,    std::move(plan.idempotency_key)};
  auto created = co_await create_replay_delivery(auth, plan.inbox_id, plan.item_id, std::move(create));
  if (!created) co_return command_error(std::move(created).error());

  auto executor = co_await context();
  if (!executor) co_return command_error(std::move(executor).error());

  rx::RequestExecuteInput input;
  input.project_id = plan.project_id;
  input.domain_id = plan.domain_id;
  input.execution_route = plan.route == WebhookReplayRoute::local ? rx::CaptureExecutionRoute::LOCAL_DIRECT
                                                                  : rx::CaptureExecutionRoute::VURU_PUBLIC;
  input.request_origin = rx::CaptureRequestOrigin::WEBHOOK_REPLAY;
  input.method = item->summary.method;
  input.public_path_and_query = *target_path;
  // The bytes as received, not the display texts.
  input.headers = replay_headers(item->raw_headers, secrets.names(plan.inbox_id));
  input.body_base64 = item->body_base64;
  input.timeout_seconds = kWebhookReplayTimeoutSeconds;
  // A redirect answer is itself the outcome to report.
  input.follow_redirects = false;
  auto executed = co_await rx::execute_request(**executor, std::move(input));

  // Reads the error without moving it, as it is still needed for the answer below.
  auto report = executed ? replay_report_of(*executed) : failed_replay_report(executed.error());
  report.inbox_id = plan.inbox_id;
  report.item_id = plan.item_id;
  report.delivery_id = created->id;
  // Awaited even after a failed execution, so that the delivery learns of the failure.
  auto reported = co_await report_replay_result(auth, std::move(report));
  // After a failed execution the report's own outcome does not change the answer: the execution
  // error is it.
  if (!executed) co_return command_error(std::move(executed).error());
  if (!reported) co_return command_error(std::move(reported).error());
  co_return WebhookReplayOutcome{std::move(reported).value(), std::move(executed).value()};
}

}  // namespace vuru::core::webhook_inbox
