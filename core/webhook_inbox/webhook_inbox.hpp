#pragma once
// The webhook operations of the signed-in account: inboxes, stored items, a project's fallback
// routes, deliveries and the replay report, with their pure rules. Each sends one REST request
// through the session's authorised-request scheme (AuthManager: a current token, and after a
// session rejection one refresh and one resend) and returns the decoded answer, or nothing for a
// delete. Paths carry lower-case hyphenated UUIDs; query pairs go in the order given below.
//
// Nothing is cached, stored, logged or published here: the ingestion secret and the stored
// requests exist only in the returned values (only the names of secret headers are remembered, in
// memory, for replay). Local rules fail with CoreError::Webhook before any token is fetched.
// Every operation may run from any task, concurrently.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/request_execution/types.hpp"
#include "core/webhook_inbox/inbox_records.hpp"
#include "core/webhook_inbox/item_records.hpp"
#include "core/webhook_inbox/route_records.hpp"
#include "core/webhook_inbox/secret_headers.hpp"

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

// Fallback-route rule messages (CoreError::Webhook).
inline constexpr std::string_view kFallbackPathInvalid =
    "Webhook 离线兜底 Path 必须是以 / 开头且不含 Query 或 Fragment 的精确路径";
inline constexpr std::string_view kFallbackPathReserved = "Webhook 离线兜底 Path 不能占用平台保留路径";
inline constexpr std::string_view kFallbackMethodCountInvalid = "Webhook 离线兜底必须包含 1 到 16 个 HTTP Method";
inline constexpr std::string_view kFallbackRouteMethodCountInvalid = "Webhook 离线兜底必须包含 1 到 8 个 HTTP Method";
inline constexpr std::string_view kFallbackMethodNotAllowed = "Webhook 离线兜底当前只允许 POST、PUT 或 PATCH";
inline constexpr std::string_view kProviderCodeInvalid = "Webhook Provider 标识格式无效";
inline constexpr std::string_view kFallbackResponseModeInvalid = "Webhook 离线响应模式无效";
inline constexpr std::string_view kFallbackCustomStatusRequired = "自定义离线响应必须提供 HTTP 状态码";
inline constexpr std::string_view kFallbackBodyNotBase64 = "Webhook 离线响应 Body 不是有效 Base64";
inline constexpr std::string_view kFallbackBodyTooLarge = "Webhook 离线响应 Body 不能超过 64 KiB";
inline constexpr std::string_view kFallbackRevisionRequired = "Webhook 离线兜底规则 Revision 必须大于 0";
// Replay messages (CoreError::Webhook).
inline constexpr std::string_view kReplayDeliveryTypeInvalid = "客户端只允许创建本地或公网手动重放";
inline constexpr std::string_view kIdempotencyKeyLengthInvalid = "Webhook Delivery 幂等键长度无效";
inline constexpr std::string_view kReplayTargetPathInvalid = "Webhook 重放目标 Path 和 Query 格式无效";
inline constexpr std::string_view kReplayFailedCode = "WEBHOOK_REPLAY_FAILED";
inline constexpr std::string_view kReplayFailedMessage = "Webhook 重放执行失败";

inline constexpr std::size_t kMaxInboxNameChars = 128;  // Unicode scalar values, untrimmed
inline constexpr std::uint32_t kCustomResponseMode = 3;
inline constexpr std::uint32_t kDefaultItemLimit = 50;
inline constexpr std::uint32_t kMaxItemLimit = 100;
inline constexpr std::size_t kMaxBatchDeleteItems = 100;

inline constexpr std::string_view kReservedDocPath = "/_vexlin-doc";
inline constexpr std::size_t kMaxNormalizedPathBytes = 2048;  // normalisation alone
inline constexpr std::size_t kMaxFallbackPathBytes = 1024;    // the full route check
inline constexpr std::size_t kMaxGivenMethods = 16;
inline constexpr std::size_t kMaxRouteMethods = 8;
inline constexpr std::size_t kMaxProviderCodeBytes = 64;
inline constexpr std::size_t kMaxFallbackBodyBytes = 65536;  // decoded
inline constexpr std::uint32_t kDefaultDeliveryLimit = 50;
inline constexpr std::uint32_t kMaxDeliveryLimit = 100;
inline constexpr std::size_t kMinIdempotencyKeyBytes = 8;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 128;
inline constexpr std::size_t kMaxReplayPathBytes = 4096;
inline constexpr std::size_t kMaxReplayErrorCodeChars = 64;
inline constexpr std::size_t kMaxReplayErrorMessageChars = 500;
inline constexpr std::uint32_t kDeliverySucceeded = 3;
inline constexpr std::uint32_t kDeliveryFailed = 4;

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
// validate_inbox_create, then POST api/v1/webhook-inboxes with the input as the body. The answer's
// secret header name is kept in `secrets`.
boost::asio::awaitable<CoreResult<WebhookInboxSecretResponse>> create_inbox(auth::AuthManager& auth,
                                                                            SecretHeaderMemory& secrets,
                                                                            WebhookInboxCreateInput input);
// Refuses `expected_revision` 0, then PATCH api/v1/webhook-inboxes/{inbox_id} with the request as
// the body. No other member is checked.
boost::asio::awaitable<CoreResult<WebhookInboxResponse>> update_inbox(auth::AuthManager& auth, Uuid inbox_id,
                                                                      WebhookInboxUpdateCommandRequest request);
// Refuses revision 0, then a given mode other than 1 or 2, then POST
// api/v1/webhook-inboxes/{inbox_id}/rotate-secret?expected_revision=N[&auth_mode=M], no body. The
// answer's secret header name is kept in `secrets`.
boost::asio::awaitable<CoreResult<WebhookInboxSecretResponse>> rotate_inbox_secret(
    auth::AuthManager& auth, SecretHeaderMemory& secrets, Uuid inbox_id, std::uint64_t expected_revision,
    std::optional<std::uint32_t> auth_mode);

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
// The first failure (header name, header value, body) is the error. The decoded header bytes are
// kept beside the texts as `raw_headers` for replay; they are never written to JSON.
CoreResult<WebhookInboxItemDetail> decode_item_raw(WebhookInboxItemRawResponse raw);
// DELETE api/v1/webhook-inboxes/{inbox_id}/items/{item_id}; any 2xx, body not read.
boost::asio::awaitable<CoreResult<void>> delete_item(auth::AuthManager& auth, Uuid inbox_id, Uuid item_id);
// 1 to 100 ids (repeats counted), else kBatchCountInvalid before anything is sent; then POST
// api/v1/webhook-inboxes/{inbox_id}/items/batch-delete {"item_ids":[...]}. The deleted count.
boost::asio::awaitable<CoreResult<std::uint64_t>> batch_delete_items(auth::AuthManager& auth, Uuid inbox_id,
                                                                     std::vector<Uuid> item_ids);

// --- Secret header names ---

// SecretHeaderMemory (secret_headers.hpp).

// --- Fallback route rules (pure) ---

// Trimmed; 1 to 2048 bytes, a leading "/", no "?", "#", CR, LF or NUL (kFallbackPathInvalid);
// not "/", "/_vexlin-doc" or below "/_vexlin-doc/" (kFallbackPathReserved). The trimmed path.
CoreResult<std::string> normalize_fallback_path(std::string_view path);
// Each name trimmed and its ASCII letters upper-cased, order kept.
std::vector<std::string> uppercase_methods(const std::vector<std::string>& methods);
// 1 to 16 names given (kFallbackMethodCountInvalid), upper-cased, sorted by bytes, repeats
// dropped; each must be POST, PUT or PATCH (kFallbackMethodNotAllowed).
CoreResult<std::vector<std::string>> normalize_fallback_methods(const std::vector<std::string>& methods);
// None for an absent or blank code; else the trimmed code of 1 to 64 bytes of ASCII letters,
// digits, "-", ".", ":", "_" (kProviderCodeInvalid).
CoreResult<std::optional<std::string>> normalize_provider_code(const std::optional<std::string>& code);
// The trimmed text decodes as strict standard Base64 (kFallbackBodyNotBase64) to at most 65536
// bytes (kFallbackBodyTooLarge).
CoreResult<void> validate_response_body_base64(std::string_view body);
// The full check of a route before it is sent: path of 1 to 1024 bytes, 1 to 8 methods each
// exactly PUT, POST or PATCH, response mode 1 to 3, a status code for mode 3, a given body as
// validate_response_body_base64 wants it. The first failure is the error.
CoreResult<void> validate_fallback_route(std::string_view path, const std::vector<std::string>& methods,
                                         std::uint32_t response_mode, std::optional<std::uint16_t> status_code,
                                         const std::optional<std::string>& body);

// --- Fallback routes ---

// GET api/v1/projects/{project_id}/webhook-fallback-routes.
boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRouteList>> list_fallback_routes(auth::AuthManager& auth,
                                                                                         Uuid project_id);
// DELETE .../webhook-fallback-routes/{route_id}?expected_revision=N; any revision is sent.
boost::asio::awaitable<CoreResult<void>> delete_fallback_route(auth::AuthManager& auth, Uuid project_id, Uuid route_id,
                                                               std::uint64_t expected_revision);
// Path, methods and provider code normalised, then validate_fallback_route with the body as
// given; POST .../webhook-fallback-routes with the normalised input.
boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRoute>> create_fallback_route(
    auth::AuthManager& auth, Uuid project_id, WebhookFallbackRouteCreateInput input);
// Refuses revision 0, then PATCH .../webhook-fallback-routes/{route_id}
// {"expected_revision":N,"enabled":B}.
boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRoute>> set_fallback_route_enabled(
    auth::AuthManager& auth, Uuid project_id, Uuid route_id, std::uint64_t expected_revision, bool enabled);
// Refuses revision 0, normalises as create does, checks a replacing body, then the full check
// (with the replacing body only) and PATCH .../webhook-fallback-routes/{route_id}.
boost::asio::awaitable<CoreResult<ProjectWebhookFallbackRoute>> update_fallback_route(
    auth::AuthManager& auth, Uuid project_id, Uuid route_id, WebhookFallbackRouteUpdateInput input);

// --- Deliveries and replay ---

// 50 when none is given, 0 gives 1, above 100 gives 100.
std::uint32_t effective_delivery_limit(std::optional<std::uint32_t> requested) noexcept;
// GET api/v1/webhook-inboxes/{inbox_id}/items/{item_id}/deliveries?limit=L[&before_id=B], the
// limit brought into 1..100.
boost::asio::awaitable<CoreResult<WebhookDeliveryListResponse>> list_deliveries(auth::AuthManager& auth, Uuid inbox_id,
                                                                                Uuid item_id,
                                                                                std::optional<Uuid> before_id,
                                                                                std::uint32_t limit);

// Trimmed; 1 to 4096 bytes, a leading "/", no CR, LF, NUL or "#" (a query is allowed); else
// kReplayTargetPathInvalid. The trimmed text.
CoreResult<std::string> normalize_replay_target_path(std::string_view text);
// Delivery type 1 or 2, a key of 8 to 128 bytes, a given path as normalize_replay_target_path
// wants it (sent trimmed); then POST .../items/{item_id}/deliveries with the input.
boost::asio::awaitable<CoreResult<WebhookDeliveryResponse>> create_replay_delivery(
    auth::AuthManager& auth, Uuid inbox_id, Uuid item_id, WebhookReplayDeliveryCreateInput input);
// PATCH .../items/{item_id}/deliveries/{delivery_id} with status 3 (succeeded) or 4, the
// cleaned error code (failures only) and the cleaned message.
boost::asio::awaitable<CoreResult<WebhookDeliveryResponse>> report_replay_result(auth::AuthManager& auth,
                                                                                 WebhookReplayResultInput input);

// Trimmed, ASCII upper-cased, every character other than A-Z and 0-9 one "_", at most 64
// characters; "WEBHOOK_REPLAY_FAILED" when nothing is left.
std::string normalize_replay_error_code(std::string_view code);
// Trimmed, at most 500 Unicode scalar values; none when absent or blank.
std::optional<std::string> truncate_replay_error_message(const std::optional<std::string>& message);

// Whether a stored header goes out with a replay: not a connection-level, framing or forwarding
// name, not the service's own (x-vexlin-*), not one of `secret_headers`, and a non-empty token
// once trimmed (a name the request composer would refuse is skipped rather than failing the
// whole replay).
bool is_replayable_header(const WebhookStoredHeader& header, const std::vector<std::string>& secret_headers = {});
// The stored headers (bytes as received) that pass is_replayable_header, in stored order, names
// and values unchanged.
std::vector<request_execution::RequestHeaderInput> replay_headers(const std::vector<WebhookStoredHeader>& headers,
                                                                  const std::vector<std::string>& secret_headers = {});

}  // namespace vuru::core::webhook_inbox
