#pragma once
// The webhook inbox operations of the signed-in account. Each sends one REST request through the
// session's authorised-request scheme (AuthManager: a current token, and after a session
// rejection one refresh and one resend) and returns the decoded answer, or nothing for a delete.
// Paths carry lower-case hyphenated UUIDs; query pairs go in the order given below.
//
// Nothing is cached, stored, logged or published here: the ingestion secret and the stored
// requests exist only in the returned values. Local rules fail with CoreError::Webhook before any
// token is fetched. Every operation may run from any task, concurrently.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/webhook_inbox/inbox_records.hpp"
#include "core/webhook_inbox/item_records.hpp"

namespace vuru::core::webhook_inbox {

inline constexpr std::string_view kInboxesPath = "api/v1/webhook-inboxes";

// Rule messages (CoreError::Webhook).
inline constexpr std::string_view kNameLengthInvalid = "Webhook Inbox 名称长度无效";
inline constexpr std::string_view kResponseModeInvalid = "Webhook 响应模式无效";
inline constexpr std::string_view kCustomStatusRequired = "自定义响应模式必须设置状态码";
inline constexpr std::string_view kRevisionRequired = "Webhook Inbox Revision 必须大于 0";
inline constexpr std::string_view kAuthModeInvalid = "Webhook Inbox 认证模式无效";
inline constexpr std::string_view kBatchCountInvalid = "批量删除必须包含 1 到 100 条收件";
inline constexpr std::string_view kHeaderNameEncodingInvalid = "Webhook Header 名称编码无效";
inline constexpr std::string_view kHeaderValueEncodingInvalid = "Webhook Header 值编码无效";
inline constexpr std::string_view kBodyEncodingInvalid = "Webhook Body 编码无效";

inline constexpr std::size_t kMaxInboxNameChars = 128;  // Unicode scalar values, untrimmed
inline constexpr std::uint32_t kCustomResponseMode = 3;
inline constexpr std::uint32_t kDefaultItemLimit = 50;
inline constexpr std::uint32_t kMaxItemLimit = 100;
inline constexpr std::size_t kMaxBatchDeleteItems = 100;

// --- Inboxes ---

// GET api/v1/webhook-inboxes: every inbox of the account, in the service's order. Also the
// refresh of the webhook topic after a realtime event.
boost::asio::awaitable<CoreResult<WebhookInboxListResponse>> list_inboxes(auth::AuthManager& auth);
// GET api/v1/webhook-inboxes/{inbox_id}.
boost::asio::awaitable<CoreResult<WebhookInboxResponse>> get_inbox(auth::AuthManager& auth, Uuid inbox_id);
// DELETE api/v1/webhook-inboxes/{inbox_id}?expected_revision=N; any revision, 0 included, is the
// service's to judge. Any 2xx is success; its body is not read.
boost::asio::awaitable<CoreResult<void>> delete_inbox(auth::AuthManager& auth, Uuid inbox_id,
                                                      std::uint64_t expected_revision);

// The creation rules, in order: a name that is not blank and has at most 128 Unicode scalar
// values as given; `response_mode` 1, 2 or 3; mode 3 with a `response_status_code`.
CoreResult<void> validate_inbox_create(const WebhookInboxCreateInput& input);
// validate_inbox_create, then POST api/v1/webhook-inboxes with the input as the body.
boost::asio::awaitable<CoreResult<WebhookInboxSecretResponse>> create_inbox(auth::AuthManager& auth,
                                                                            WebhookInboxCreateInput input);
// Refuses `expected_revision` 0, then PATCH api/v1/webhook-inboxes/{inbox_id} with the request as
// the body. No other member is checked.
boost::asio::awaitable<CoreResult<WebhookInboxResponse>> update_inbox(auth::AuthManager& auth, Uuid inbox_id,
                                                                      WebhookInboxUpdateCommandRequest request);
// Refuses revision 0, then a given mode other than 1 or 2, then POST
// api/v1/webhook-inboxes/{inbox_id}/rotate-secret?expected_revision=N[&auth_mode=M], no body.
boost::asio::awaitable<CoreResult<WebhookInboxSecretResponse>> rotate_inbox_secret(
    auth::AuthManager& auth, Uuid inbox_id, std::uint64_t expected_revision, std::optional<std::uint32_t> auth_mode);

// --- Stored items ---

// The page size sent for a requested one: 50 when none is given, 0 gives 1, 100 and more give
// 100, anything else itself.
std::uint32_t effective_item_limit(std::optional<std::uint32_t> requested) noexcept;
// GET api/v1/webhook-inboxes/{inbox_id}/items?limit=L[&before_id=B]; `limit` is brought into
// 1..100 as effective_item_limit does.
boost::asio::awaitable<CoreResult<WebhookInboxItemListResponse>> list_items(auth::AuthManager& auth, Uuid inbox_id,
                                                                            std::optional<Uuid> before_id,
                                                                            std::uint32_t limit);
// GET api/v1/webhook-inboxes/{inbox_id}/items/{item_id}, then decode_item_raw.
boost::asio::awaitable<CoreResult<WebhookInboxItemDetail>> get_item_raw(auth::AuthManager& auth, Uuid inbox_id,
                                                                        Uuid item_id);
// The displayable detail of a raw item, without I/O. Headers in stored order, name before value:
// strict standard Base64 (padding required, no white space, zero spare bits), then the display
// rule (valid UTF-8 per character with TAB, LF, CR as \t \n \r and other C0/C1 controls as
// \u{XXXX}; otherwise each byte alone, 0x20-0x7E as itself and every other byte as \xNN). Then the
// body: strict Base64; `body_text` is the body when it is UTF-8 without NUL bytes, else none.
// The first failure (header name, header value, body) is the error.
CoreResult<WebhookInboxItemDetail> decode_item_raw(WebhookInboxItemRawResponse raw);
// DELETE api/v1/webhook-inboxes/{inbox_id}/items/{item_id}; any 2xx, body not read.
boost::asio::awaitable<CoreResult<void>> delete_item(auth::AuthManager& auth, Uuid inbox_id, Uuid item_id);
// 1 to 100 ids (repeats counted), else kBatchCountInvalid before anything is sent; then POST
// api/v1/webhook-inboxes/{inbox_id}/items/batch-delete {"item_ids":[...]}. The deleted count.
boost::asio::awaitable<CoreResult<std::uint64_t>> batch_delete_items(auth::AuthManager& auth, Uuid inbox_id,
                                                                     std::vector<Uuid> item_ids);

}  // namespace vuru::core::webhook_inbox
