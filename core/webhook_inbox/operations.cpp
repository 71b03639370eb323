// The REST requests of the webhook inbox operations.

#include <string>
#include <utility>

#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// The rotate-secret path and both item paths are built on this one, so a change here moves them
// all; listing and creation use the bare kInboxesPath.
std::string inbox_path(const Uuid& inbox_id) { return std::string(kInboxesPath) + "/" + inbox_id.to_string(); }

std::string items_path(const Uuid& inbox_id) { return inbox_path(inbox_id) + "/items"; }

std::string item_path(const Uuid& inbox_id, const Uuid& item_id) {
  return items_path(inbox_id) + "/" + item_id.to_string();
}

// Called by create_inbox and rotate_inbox_secret on the answer just before it is returned. A
// failed call, or an answer with no secret_header, leaves the memory as it was. The key is the id
// inside the answer, since a newly created inbox has no id the caller could have known.
void remember_secret_header_of(SecretHeaderMemory& secrets, const CoreResult<WebhookInboxSecretResponse>& answer) {
  if (answer && answer->secret_header) secrets.remember(answer->inbox.id, *answer->secret_header);
}

}  // namespace

boost::asio::awaitable<CoreResult<WebhookInboxListResponse>> list_inboxes(auth::AuthManager& auth) {
  auto request = api::ApiRequest::of("GET", std::string(kInboxesPath));
  co_return co_await auth.authorized_json<WebhookInboxListResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<WebhookInboxResponse>> get_inbox(auth::AuthManager& auth, Uuid inbox_id) {
  auto request = api::ApiRequest::of("GET", inbox_path(inbox_id));
  co_return co_await auth.authorized_json<WebhookInboxResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<void>> delete_inbox(auth::AuthManager& auth, Uuid inbox_id,
                                                      std::uint64_t expected_revision) {
  // The revision travels in the query, so the DELETE carries no body: revision 7 gives
  // expected_revision=7.
  auto request =
      api::ApiRequest::of("DELETE", inbox_path(inbox_id), {{"expected_revision", std::to_string(expected_revision)}});
  co_return co_await auth.authorized_no_content(std::move(request));
}

boost::asio::awaitable<CoreResult<WebhookInboxSecretResponse>> create_inbox(auth::AuthManager& auth,
                                                                            SecretHeaderMemory& secrets,
                                                                            WebhookInboxCreateInput input) {
  // Checked before any request is built, so bad input costs no round trip and the caller gets the
  // check's own error.
  if (auto checked = validate_inbox_create(input); !checked) co_return std::move(checked).error();
  auto request = api::ApiRequest::of("POST", std::string(kInboxesPath));
  auto created = co_await auth.authorized_json<WebhookInboxSecretResponse>(std::move(request), input);
  // Reads the result by reference and leaves it whole for the return below.
  remember_secret_header_of(secrets, created);
  co_return created;
}

boost::asio::awaitable<CoreResult<WebhookInboxResponse>> update_inbox(auth::AuthManager& auth, Uuid inbox_id,
                                                                      WebhookInboxUpdateCommandRequest request_body) {
  // A zero revision is refused here, without a request.
  if (request_body.expected_revision == 0) co_return CoreError::webhook(std::string(kRevisionRequired));
  auto request = api::ApiRequest::of("PATCH", inbox_path(inbox_id));
  co_return co_await auth.authorized_json<WebhookInboxResponse>(std::move(request), request_body);
}

boost::asio::awaitable<CoreResult<WebhookInboxSecretResponse>> rotate_inbox_secret(
    auth::AuthManager& auth, SecretHeaderMemory& secrets, Uuid inbox_id, std::uint64_t expected_revision,
    std::optional<std::uint32_t> auth_mode) {
  if (expected_revision == 0) co_return CoreError::webhook(std::string(kRevisionRequired));
  // Only 1 and 2 may be sent. No mode at all is allowed too, and then the parameter is left out of
  // the query rather than sent empty.
  if (auth_mode && *auth_mode != 1 && *auth_mode != 2) co_return CoreError::webhook(std::string(kAuthModeInvalid));
  api::QueryPairs query{{"expected_revision", std::to_string(expected_revision)}};
  if (auth_mode) query.emplace_back("auth_mode", std::to_string(*auth_mode));
  auto request = api::ApiRequest::of("POST", inbox_path(inbox_id) + "/rotate-secret", std::move(query));
  auto rotated = co_await auth.authorized_json<WebhookInboxSecretResponse>(std::move(request));
  // The memory adds and does not replace: after a rotation from X-Old to X-New both names stay
  // remembered, so replaying an item received under the old header still drops it.
  remember_secret_header_of(secrets, rotated);
  co_return rotated;
}

// No value gives the default, 0 is raised to 1, and anything above the maximum is cut to it, so a
// caller's limit is corrected instead of refused.
std::uint32_t effective_item_limit(std::optional<std::uint32_t> requested) noexcept {
  if (!requested) return kDefaultItemLimit;
  if (*requested == 0) return 1;
  return *requested >= kMaxItemLimit ? kMaxItemLimit : *requested;
}

boost::asio::awaitable<CoreResult<WebhookInboxItemListResponse>> list_items(auth::AuthManager& auth, Uuid inbox_id,
                                                                            std::optional<Uuid> before_id,
                                                                            std::uint32_t limit) {
  // The limit arrives as a plain number, so the default for a missing value does not come into
  // play here: a caller who wants it must ask effective_item_limit first. A 0 is sent as 1.
  api::QueryPairs query{{"limit", std::to_string(effective_item_limit(limit))}};
  // Left out for the first page; given, it asks for the items before that id.
  if (before_id) query.emplace_back("before_id", before_id->to_string());
  auto request = api::ApiRequest::of("GET", items_path(inbox_id), std::move(query));
  co_return co_await auth.authorized_json<WebhookInboxItemListResponse>(std::move(request));
}

// Works in two steps: the raw record is fetched, then decode_item_raw turns it into the detail
// form. A failed request and a failed decoding reach the caller through the same CoreResult.
// replay_item starts from this call.
boost::asio::awaitable<CoreResult<WebhookInboxItemDetail>> get_item_raw(auth::AuthManager& auth, Uuid inbox_id,
                                                                        Uuid item_id) {
  auto request = api::ApiRequest::of("GET", item_path(inbox_id, item_id));
  auto raw = co_await auth.authorized_json<WebhookInboxItemRawResponse>(std::move(request));
  if (!raw) co_return std::move(raw).error();
  co_return decode_item_raw(std::move(raw).value());
}

boost::asio::awaitable<CoreResult<void>> delete_item(auth::AuthManager& auth, Uuid inbox_id, Uuid item_id) {
  auto request = api::ApiRequest::of("DELETE", item_path(inbox_id, item_id));
  co_return co_await auth.authorized_no_content(std::move(request));
}

boost::asio::awaitable<CoreResult<std::uint64_t>> batch_delete_items(auth::AuthManager& auth, Uuid inbox_id,
                                                                     std::vector<Uuid> item_ids) {
  // The count is checked first because the list is moved into the body below and must not be read
  // after that. A list over the maximum is refused whole, not split into several requests.
  if (item_ids.empty() || item_ids.size() > kMaxBatchDeleteItems) {
    co_return CoreError::webhook(std::string(kBatchCountInvalid));
  }
  const WebhookInboxBatchDeleteBody body{std::move(item_ids)};
  auto request = api::ApiRequest::of("POST", items_path(inbox_id) + "/batch-delete");
  auto deleted = co_await auth.authorized_json<WebhookInboxBatchDeleteResponse>(std::move(request), body);
  if (!deleted) co_return std::move(deleted).error();
  // The number is the service's own count, not the length of the list sent.
  co_return deleted->deleted_count;
}

}  // namespace vuru::core::webhook_inbox
