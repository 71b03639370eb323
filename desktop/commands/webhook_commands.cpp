/*
 * Turns IPC invocations about webhook inboxes, items, fallback routes and replays into requests of
 * core::webhook_inbox and answers each invocation with the outcome. Commands with plain arguments
 * bind their request in a lambda and leave guard, request and reply to reply_unless_refused. Those
 * that unpack a request object or check identifiers in an order of their own collect failures in
 * ipc::Parameters, stop at each p.ok() and build the input by hand. The only shared state is the
 * WebhookContext; every coroutine holds it by reference, so it must outlive the running commands,
 * while the invocation is held by value.
 */
#include "desktop/commands/webhook_commands.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "core/common/text.hpp"
#include "core/webhook_inbox/replay.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace inbox = core::webhook_inbox;

// The update's body action: the exact words keep, clear and replace; replace needs a body that
// is not blank.
core::Result<inbox::WebhookResponseBodyAction, core::CommandError> body_action_of(
    const std::string& action, const std::optional<std::string>& body) {
  using Kind = inbox::WebhookResponseBodyAction::Kind;
  // The words are compared exactly, so "Keep" or an empty text falls through to the invalid-action
  // error at the end. A body sent along with keep or clear is dropped, not refused.
  if (action == "keep") return inbox::WebhookResponseBodyAction{Kind::keep, {}};
  if (action == "clear") return inbox::WebhookResponseBodyAction{Kind::clear, {}};
  if (action == "replace") {
    // The presence test must stand first, since *body on an empty optional is undefined. An absent
    // body and one of blanks alone give the same error; emptying a stored body is what clear is
    // for.
    if (!body || core::is_blank(*body)) {
      return core::CommandError::validation("WEBHOOK_RESPONSE_BODY_REQUIRED", "替换静态响应正文时必须提供正文");
    }
    // The text goes on as received: it is neither trimmed nor checked for being valid base64 here.
    return inbox::WebhookResponseBodyAction{Kind::replace, *body};
  }
  return core::CommandError::validation("WEBHOOK_RESPONSE_BODY_ACTION_INVALID", "Webhook 响应正文更新动作无效");
}

}  // namespace

namespace webhook_commands {

// The result is a refusal, so an empty optional means the command may go on. The mode is asked
// anew at each call and not remembered, so a switch to offline shows at the next command.
std::optional<core::CommandError> require_online(const WebhookContext& context) {
  if (context.is_online()) return std::nullopt;
  return core::CommandError::online_authentication_required(std::string(kWebhookOfflineMessage));
}

core::Result<std::vector<core::Uuid>, core::CommandError> parse_item_ids(const std::vector<std::string>& texts) {
  std::vector<core::Uuid> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    // Every entry is reported under the same name, so the error does not tell by its name which
    // position in the list failed.
    auto id = ipc::parse_uuid("item_id", text, ipc::UuidRule::resource);
    // With three texts of which the second is malformed, the first id is already in `ids` but is
    // discarded with it, and the third is never parsed; a caller gets the whole list or an error,
    // not a part.
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  // An empty input gives an empty list, not an error.
  return ids;
}

}  // namespace webhook_commands

using webhook_commands::parse_item_ids;

// No argument is read, so there is no ipc::Parameters here and the reply_unless_refused form
// without one is used; the online guard is the sole check made before the request.
asio::awaitable<void> webhook_inboxes_list(const WebhookContext& context, ipc::Invocation invocation) {
  auto list = [&] { return inbox::list_inboxes(*context.auth); };
  co_await reply_unless_refused(invocation, webhook_commands::require_online(context), std::move(list));
}

asio::awaitable<void> webhook_inbox_get(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  // The lambda holds inbox_id and the context by reference. That works because the co_await below
  // keeps this coroutine's frame alive until the request has ended; handing the lambda to
  // something that outlives the frame would leave it dangling.
  auto call = [&] { return inbox::get_inbox(*context.auth, inbox_id); };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_inbox_delete(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  // The revision is only carried along: nothing in this command compares it with the inbox's
  // current one.
  auto call = [&] { return inbox::delete_inbox(*context.auth, inbox_id, expected_revision); };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_inbox_create(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<inbox::WebhookInboxCreateCommandRequest>("request");
  // The guard's refusal is put into p instead of being replied at once, so the one check below
  // covers unreadable arguments and offline mode alike.
  p.refuse(webhook_commands::require_online(context));
  // This check has to come before the fields of `request` are used, as a failed read leaves
  // nothing meaningful in it.
  if (!p.ok()) co_return p.reject(invocation);
  // Identifiers inside the request are reported under their snake_case field names, unlike
  // top-level arguments such as "inboxId". The domain may be left out, the project may not.
  const auto project_id = p.uuid_of("project_id", request.project_id, ipc::UuidRule::resource);
  const auto domain_id = p.optional_uuid_of("domain_id", request.domain_id, ipc::UuidRule::resource);
  // A second check is needed because the two parses above add failures after the first one passed.
  if (!p.ok()) co_return p.reject(invocation);
  // The values are given by position and must follow the member order of WebhookInboxCreateInput.
  // The texts are moved out, so `request` must not be read for them afterwards.
  inbox::WebhookInboxCreateInput input{project_id,
                                       domain_id,
                                       std::move(request.name),
                                       request.auth_mode,
                                       request.retention_hours,
                                       request.max_item_bytes,
                                       request.response_mode,
                                       request.response_status_code,
                                       std::move(request.response_content_type),
                                       std::move(request.response_body_base64)};
  // Creation, secret rotation and replay are the requests that are also given the secret header
  // memory; the others get the session service alone.
  auto created = co_await inbox::create_inbox(*context.auth, *context.secret_headers, std::move(input));
  ipc::reply(invocation, created);
}

asio::awaitable<void> webhook_inbox_update(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  auto request = p.required<inbox::WebhookInboxUpdateCommandRequest>("request");
  // Calling this moves the local request away, so the lambda may run once at most; a second call
  // would send a hollowed request.
  auto call = [&] { return inbox::update_inbox(*context.auth, inbox_id, std::move(request)); };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_secret_rotate(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  const auto auth_mode = p.optional<std::uint32_t>("authMode");
  auto call = [&] {
    // An omitted authMode arrives as an empty optional, not as 0, so the callee can tell "not
    // given" from a chosen mode.
    return inbox::rotate_inbox_secret(*context.auth, *context.secret_headers, inbox_id,
                                      expected_revision, auth_mode);
  };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_items_list(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto before_id = p.optional_uuid("beforeId", ipc::UuidRule::resource);
  const auto limit = p.optional<std::uint32_t>("limit");
  auto call = [&] {
    // The optional limit goes through effective_item_limit, which settles the page size, whereas
    // webhook_deliveries_list applies its default itself.
    return inbox::list_items(*context.auth, inbox_id, before_id, inbox::effective_item_limit(limit));
  };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_item_get(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto item_id = p.uuid("itemId", ipc::UuidRule::resource);
  // Both identifiers are UUIDs, so the compiler would accept them swapped; the inbox comes before
  // the item here and in the deletion below.
  auto call = [&] { return inbox::get_item_raw(*context.auth, inbox_id, item_id); };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_item_delete(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_id = p.uuid("inboxId", ipc::UuidRule::resource);
  const auto item_id = p.uuid("itemId", ipc::UuidRule::resource);
  auto call = [&] { return inbox::delete_item(*context.auth, inbox_id, item_id); };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_items_batch_delete(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // The inbox id is read as plain text and parsed later, which lets the item ids be examined in
  // between.
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_texts = p.required<std::vector<std::string>>("itemIds");
  p.refuse(webhook_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // The item ids are checked before the inbox id.
  auto item_ids = parse_item_ids(item_texts);
  // This error comes from parse_item_ids and is not recorded in p, so it is rejected directly. If
  // an item id and the inbox id are both malformed, the reply names item_id.
  if (!item_ids) co_return ipc::reject(invocation, item_ids.error());
  const auto inbox_id = p.uuid_of("inbox_id", inbox_text, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  // An empty itemIds list passes all checks above and reaches this request as an empty list.
  auto deleted = co_await inbox::batch_delete_items(*context.auth, inbox_id, std::move(item_ids).value());
  if (!deleted) co_return ipc::reject(invocation, deleted.error());
  ipc::resolve(invocation, boost::json::value(*deleted));
}

asio::awaitable<void> webhook_fallback_routes_list(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  auto call = [&] { return inbox::list_fallback_routes(*context.auth, project_id); };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_fallback_route_delete(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  const auto route_id = p.uuid("routeId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  auto call = [&] {
    // Project, then route: both are UUIDs, and a swapped pair would still compile.
    return inbox::delete_fallback_route(*context.auth, project_id, route_id, expected_revision);
  };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_fallback_route_create(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  auto request = p.required<inbox::WebhookFallbackRouteCreateCommandRequest>("request");
  p.refuse(webhook_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  const auto domain_id = p.uuid_of("domain_id", request.domain_id, ipc::UuidRule::resource);
  const auto inbox_id = p.uuid_of("inbox_id", request.inbox_id, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  // Filled by position. domain_id and inbox_id have the same type, so exchanging them would
  // compile and bind the route to the wrong identifiers.
  inbox::WebhookFallbackRouteCreateInput input{domain_id,
                                               inbox_id,
                                               std::move(request.name),
                                               std::move(request.normalized_path),
                                               std::move(request.methods),
                                               std::move(request.provider_code),
                                               request.response_mode,
                                               request.response_status_code,
                                               std::move(request.response_content_type),
                                               std::move(request.response_body_base64)};
  auto created = co_await inbox::create_fallback_route(*context.auth, project_id, std::move(input));
  ipc::reply(invocation, created);
}

asio::awaitable<void> webhook_fallback_route_set_enabled(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto project_id = p.uuid("projectId", ipc::UuidRule::resource);
  const auto route_id = p.uuid("routeId", ipc::UuidRule::resource);
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  const auto enabled = p.required<bool>("enabled");
  auto call = [&] {
    // The revision stands before the flag. Integers and bool convert into each other implicitly,
    // so a swapped pair could go unnoticed by the compiler.
    return inbox::set_fallback_route_enabled(*context.auth, project_id, route_id, expected_revision, enabled);
  };
  co_await reply_unless_refused(p, invocation, webhook_commands::require_online(context), std::move(call));
}

asio::awaitable<void> webhook_fallback_route_update(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // Both identifiers stay text for now, so that a bad body action is reported ahead of a bad
  // identifier.
  const auto project_text = p.required<std::string>("projectId");
  const auto route_text = p.required<std::string>("routeId");
  auto request = p.required<inbox::WebhookFallbackRouteUpdateCommandRequest>("request");
  p.refuse(webhook_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // The body action is examined before the identifiers.
  auto action = body_action_of(request.response_body_action, request.response_body_base64);
  // A request with the action "replace", no body and a malformed route id therefore replies
  // WEBHOOK_RESPONSE_BODY_REQUIRED and not the identifier's error.
  if (!action) co_return ipc::reject(invocation, action.error());
  const auto project_id = p.uuid_of("project_id", project_text, ipc::UuidRule::resource);
  const auto route_id = p.uuid_of("route_id", route_text, ipc::UuidRule::resource);
  const auto domain_id = p.uuid_of("domain_id", request.domain_id, ipc::UuidRule::resource);
  const auto inbox_id = p.uuid_of("inbox_id", request.inbox_id, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  // Filled by position, the revision first. The last member takes the checked body action, not the
  // raw body text, so keep, clear and replace stay distinct in the request.
  inbox::WebhookFallbackRouteUpdateInput input{request.expected_revision,
                                               domain_id,
                                               inbox_id,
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
      co_await inbox::update_fallback_route(*context.auth, project_id, route_id, std::move(input));
  ipc::reply(invocation, updated);
}

asio::awaitable<void> webhook_deliveries_list(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_text = p.required<std::string>("itemId");
  // The cursor is optional text: leaving it out is no failure, but a malformed one is.
  const auto before_text = p.optional<std::string>("beforeId");
  const auto limit = p.optional<std::uint32_t>("limit");
  p.refuse(webhook_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // The cursor is examined first, then the inbox, then the item.
  const auto before_id = p.optional_uuid_of("before_id", before_text, ipc::UuidRule::resource);
  const auto inbox_id = p.uuid_of("inbox_id", inbox_text, ipc::UuidRule::resource);
  const auto item_id = p.uuid_of("item_id", item_text, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  // Only an omitted limit is replaced by the default. A limit of 0 is a given value and is passed
  // on as 0.
  const std::uint32_t page_size = limit.value_or(inbox::kDefaultDeliveryLimit);
  auto page = co_await inbox::list_deliveries(*context.auth, inbox_id, item_id, before_id, page_size);
  ipc::reply(invocation, page);
}

asio::awaitable<void> webhook_replay(const WebhookContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<inbox::WebhookReplayCommandRequest>("request");
  p.refuse(webhook_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  const auto inbox_id = p.uuid_of("inbox_id", request.inbox_id, ipc::UuidRule::resource);
  const auto item_id = p.uuid_of("item_id", request.item_id, ipc::UuidRule::resource);
  const auto project_id = p.uuid_of("project_id", request.project_id, ipc::UuidRule::resource);
  const auto domain_id = p.uuid_of("domain_id", request.domain_id, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  // The key is checked after the identifiers and before the plan is built, so a refused key means
  // nothing has been requested yet.
  auto idempotency_key = inbox::replay_idempotency_key(request.idempotency_key);
  if (!idempotency_key) co_return ipc::reject(invocation, idempotency_key.error());
  inbox::WebhookReplayPlan plan{inbox_id,
                                item_id,
                                project_id,
                                domain_id,
                                request.route,
                                std::move(request.target_path_and_query),
                                std::move(idempotency_key).value()};
  // The lambda owns a copy of the lifecycle pointer, so the agent host stays alive as long as the
  // executor does. The execution handle is requested when replay_item calls it, not here.
  auto executor = [lifecycle = context.lifecycle] { return lifecycle::request_execution_handle(*lifecycle); };
  auto replayed = co_await inbox::replay_item(*context.auth, *context.secret_headers, std::move(plan),
                                              std::move(executor));
  if (!replayed) co_return ipc::reject(invocation, replayed.error());

  // Both halves are converted before anything is resolved, so the invocation gets one answer. By
  // now the replay has run: a rejection from here on reports a failed conversion, not a replay
  // that did not happen.
  auto delivery = ipc::json_of(replayed->delivery);
  if (!delivery) co_return ipc::reject(invocation, delivery.error());
  auto execution = ipc::json_of(replayed->execution);
  if (!execution) co_return ipc::reject(invocation, execution.error());
  ipc::resolve(invocation, boost::json::object{{"delivery", std::move(*delivery)}, {"execution", std::move(*execution)}});
}

}  // namespace vuru::desktop::commands
