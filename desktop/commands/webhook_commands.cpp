#include "desktop/commands/webhook_commands.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "core/webhook_inbox/webhook_inbox.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {
namespace {

namespace net = boost::asio;
namespace inbox = core::webhook_inbox;

void reject_webhook_command(ipc::Invocation& invocation, const core::CommandError& error) {
  invocation.reply.reject(error.to_json());
}

void reject_webhook_core(ipc::Invocation& invocation, core::CoreError error) {
  reject_webhook_command(invocation, core::CommandError::from_core(std::move(error)));
}

// The record as the reply; only a time without an RFC 3339 form can fail, which no decoded record
// holds.
template <class T>
void resolve_webhook_record(ipc::Invocation& invocation, const T& record) {
  auto value = core::json::to_value(record);
  if (!value) return reject_webhook_core(invocation, core::CoreError(std::move(value).error()));
  invocation.reply.resolve(*value);
}

template <class T>
void settle_webhook_result(ipc::Invocation& invocation, const core::CoreResult<T>& result) {
  if (!result) return reject_webhook_core(invocation, result.error());
  resolve_webhook_record(invocation, *result);
}

void settle_webhook_deletion(ipc::Invocation& invocation, const core::CoreResult<void>& result) {
  if (!result) return reject_webhook_core(invocation, result.error());
  invocation.reply.resolve(nullptr);
}

// The end of a command's argument reading and its guard: settles the reply and gives nothing when
// an argument could not be read or the session is not online.
std::shared_ptr<AppState> admit_webhook_command(ipc::Parameters& p, ipc::Invocation& invocation,
                                                std::shared_ptr<AppState> state) {
  if (!p.ok()) {
    p.reject(invocation);
    return nullptr;
  }
  if (auto offline = webhook_commands::require_online(*state)) {
    reject_webhook_command(invocation, *offline);
    return nullptr;
  }
  return state;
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
    auto id = parse_uuid_arg("item_id", text);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  return ids;
}

}  // namespace webhook_commands

using webhook_commands::parse_item_ids;
using webhook_commands::parse_uuid_arg;

net::awaitable<void> webhook_inboxes_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto listed = co_await inbox::list_inboxes(*state->auth_manager());
  settle_webhook_result(invocation, listed);
}

net::awaitable<void> webhook_inbox_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto found = co_await inbox::get_inbox(*state->auth_manager(), *inbox_id);
  settle_webhook_result(invocation, found);
}

net::awaitable<void> webhook_inbox_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto deleted = co_await inbox::delete_inbox(*state->auth_manager(), *inbox_id, expected_revision);
  settle_webhook_deletion(invocation, deleted);
}

net::awaitable<void> webhook_inbox_create(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<inbox::WebhookInboxCreateCommandRequest>("request");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto project_id = parse_uuid_arg("project_id", request.project_id);
  if (!project_id) co_return reject_webhook_command(invocation, project_id.error());
  std::optional<core::Uuid> domain_id;
  if (request.domain_id) {
    auto parsed = parse_uuid_arg("domain_id", *request.domain_id);
    if (!parsed) co_return reject_webhook_command(invocation, parsed.error());
    domain_id = *parsed;
  }
  inbox::WebhookInboxCreateInput input{*project_id,
                                       domain_id,
                                       std::move(request.name),
                                       request.auth_mode,
                                       request.retention_hours,
                                       request.max_item_bytes,
                                       request.response_mode,
                                       request.response_status_code,
                                       std::move(request.response_content_type),
                                       std::move(request.response_body_base64)};
  auto created = co_await inbox::create_inbox(*state->auth_manager(), std::move(input));
  settle_webhook_result(invocation, created);
}

net::awaitable<void> webhook_inbox_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  auto request = p.required<inbox::WebhookInboxUpdateCommandRequest>("request");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto updated = co_await inbox::update_inbox(*state->auth_manager(), *inbox_id, std::move(request));
  settle_webhook_result(invocation, updated);
}

net::awaitable<void> webhook_secret_rotate(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto expected_revision = p.required<std::uint64_t>("expectedRevision");
  const auto auth_mode = p.optional<std::uint32_t>("authMode");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto rotated = co_await inbox::rotate_inbox_secret(*state->auth_manager(), *inbox_id, expected_revision, auth_mode);
  settle_webhook_result(invocation, rotated);
}

net::awaitable<void> webhook_items_list(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto before_text = p.optional<std::string>("beforeId");
  const auto limit = p.optional<std::uint32_t>("limit");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  std::optional<core::Uuid> before_id;
  if (before_text) {
    auto parsed = parse_uuid_arg("before_id", *before_text);
    if (!parsed) co_return reject_webhook_command(invocation, parsed.error());
    before_id = *parsed;
  }
  const std::uint32_t effective_limit = inbox::effective_item_limit(limit);
  auto page = co_await inbox::list_items(*state->auth_manager(), *inbox_id, before_id, effective_limit);
  settle_webhook_result(invocation, page);
}

net::awaitable<void> webhook_item_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_text = p.required<std::string>("itemId");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto item_id = parse_uuid_arg("item_id", item_text);
  if (!item_id) co_return reject_webhook_command(invocation, item_id.error());
  auto detail = co_await inbox::get_item_raw(*state->auth_manager(), *inbox_id, *item_id);
  settle_webhook_result(invocation, detail);
}

net::awaitable<void> webhook_item_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_text = p.required<std::string>("itemId");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto item_id = parse_uuid_arg("item_id", item_text);
  if (!item_id) co_return reject_webhook_command(invocation, item_id.error());
  auto deleted = co_await inbox::delete_item(*state->auth_manager(), *inbox_id, *item_id);
  settle_webhook_deletion(invocation, deleted);
}

net::awaitable<void> webhook_items_batch_delete(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto inbox_text = p.required<std::string>("inboxId");
  const auto item_texts = p.required<std::vector<std::string>>("itemIds");
  const auto state = admit_webhook_command(p, invocation, p.state());
  if (!state) co_return;
  // The item ids are checked before the inbox id.
  auto item_ids = parse_item_ids(item_texts);
  if (!item_ids) co_return reject_webhook_command(invocation, item_ids.error());
  auto inbox_id = parse_uuid_arg("inbox_id", inbox_text);
  if (!inbox_id) co_return reject_webhook_command(invocation, inbox_id.error());
  auto deleted = co_await inbox::batch_delete_items(*state->auth_manager(), *inbox_id, std::move(item_ids).value());
  if (!deleted) co_return reject_webhook_core(invocation, deleted.error());
  invocation.reply.resolve(boost::json::value(*deleted));
}

}  // namespace vuru::desktop::commands
