/*
 * Checks the arguments of device operations, builds their REST requests and sends them through the
 * shared AuthManager. Reading calls go straight to it. Destructive calls pass through one helper
 * that takes the token from the cached elevation grant, adds it as a header and settles the grant
 * with the outcome. A grant must therefore be obtained first: ask for the SMS challenge, then
 * exchange its id and code in issue_elevation. Calls with limits on their arguments apply them
 * before anything is sent, so a bad argument costs neither a request nor an elevated operation.
 */
#include "core/devices/device_lifecycle_manager.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "core/common/text.hpp"

namespace vuru::core::devices {
namespace {

bool is_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// The action brings its own leading slash: "/revoke" gives api/v1/devices/, the device id and then
// /revoke.
std::string device_action_path(const Uuid& device_id, std::string_view action) {
  return std::string(kDevicesPath) + "/" + device_id.to_string() + std::string(action);
}

}  // namespace

// An out-of-range limit is adjusted, not refused, unlike the idle days and device counts, which
// are errors.
std::uint32_t page_size(std::optional<std::uint32_t> limit) noexcept {
  if (!limit) return kDefaultPageSize;
  return std::clamp<std::uint32_t>(*limit, 1, kMaxPageSize);
}

// A key made here also passes checked_idempotency_key: the prefix has 1 to 16 allowed characters,
// and with the colon and a 36-character UUID the key is 38 to 53 characters long.
CoreResult<std::string> new_idempotency_key(std::string_view name, MonotonicUuidV7& ids) {
  std::string prefix;
  // The limit counts the characters kept, not those read, so skipped ones use up no room: "my
  // phone #2" gives "myphone2". A name without a single allowed character leaves the prefix empty
  // and gets the fallback below.
  for (const char c : name) {
    if (prefix.size() == kMaxIdempotencyPrefixChars) break;
    if (is_key_char(static_cast<unsigned char>(c))) prefix.push_back(c);
  }
  if (prefix.empty()) prefix = "vuru";
  const auto id = ids.next();
  if (!id) return CoreError::device_identity(std::string(kIdempotencyKeyUnavailable));
  return prefix + ":" + id->to_string();
}

// Callers must send the returned text, not their input, because the surrounding white space is
// gone only from the result. White space inside the key is not removed and makes it invalid.
CoreResult<std::string> checked_idempotency_key(std::string_view key) {
  const std::string_view trimmed = trim_unicode_whitespace(key);
  const bool length_ok = trimmed.size() >= kMinIdempotencyKeyChars && trimmed.size() <= kMaxIdempotencyKeyChars;
  // Every allowed character is one byte, so the byte count is the character count here.
  const bool chars_ok = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return is_key_char(static_cast<unsigned char>(c)); });
  if (!length_ok || !chars_ok) return CoreError::invalid_config(std::string(kInvalidIdempotencyKey));
  return std::string(trimmed);
}

// The cache calls the lambda later to learn the current session, so it reads auth_ through this at
// that time. The manager must stay at its address while the cache can call it, and auth_ has to be
// declared before grants_ so that it is set first and destroyed last.
DeviceLifecycleManager::DeviceLifecycleManager(std::shared_ptr<auth::AuthManager> auth, auth::Clock clock)
    : auth_{std::move(auth)}, grants_{std::move(clock), [this]() -> std::optional<Uuid> {
                                        auto snapshot = auth_->session_snapshot();
                                        if (!snapshot) return std::nullopt;
                                        return snapshot->session_id;
                                      }} {}

// Asking for the state can change it, since a grant that is no longer usable is dropped by the
// lookup. The reported state carries no token.
SecurityElevationState DeviceLifecycleManager::security_elevation_state() {
  auto held = grants_.usable();
  if (!held) return SecurityElevationState{};
  return SecurityElevationState{true, held->scope, held->expires_at, held->remaining_operations};
}

// Forgets the local grant only; no request tells the service about it.
void DeviceLifecycleManager::clear_security_elevation() { grants_.clear(); }

void DeviceLifecycleManager::install_grant_for_test(SecurityElevationGrant grant) { grants_.replace(std::move(grant)); }

// Handing out the token does not count as an operation. The count goes down in
// settle_security_elevation, once the request has succeeded.
CoreResult<std::string> DeviceLifecycleManager::destructive_elevation_token() {
  auto token = grants_.token(kDestructiveScope);
  if (!token) return CoreError::authentication(std::string(kElevationRequired));
  return std::move(*token);
}

// A null pointer means success. The error is needed because its code decides whether the grant
// survives.
void DeviceLifecycleManager::settle_security_elevation(const CoreError* failure) { grants_.settle(failure); }

// The template is private and all its uses are in this source file, so its definition need not be
// in the header. Each destructive operation goes through it, which keeps the header and the
// settling from being forgotten in one of them.
template <class T>
boost::asio::awaitable<CoreResult<T>> DeviceLifecycleManager::elevated(api::ApiRequest request) {
  auto token = destructive_elevation_token();
  // Without a usable grant the call ends here and nothing is sent.
  if (!token) co_return std::move(token).error();
  // Both attempts of the authorised scheme send the same token.
  request.headers.emplace_back(std::string(kElevationHeader), std::move(token).value());
  auto outcome = co_await auth_->authorized_json<T>(std::move(request));
  // Runs before the return so that the next operation sees the updated grant. The pointer refers
  // to the local outcome and is meant for this call only.
  settle_security_elevation(outcome ? nullptr : &outcome.error());
  co_return outcome;
}

boost::asio::awaitable<CoreResult<DeviceListResponse>> DeviceLifecycleManager::list_devices(bool include_revoked) {
  auto request = api::ApiRequest::of("GET", std::string(kDevicesPath));
  request.query.emplace_back("include_revoked", include_revoked ? "true" : "false");
  co_return co_await auth_->authorized_json<DeviceListResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<DeviceLifecycleEventListResponse>> DeviceLifecycleManager::lifecycle_events(
    std::optional<std::string> cursor, std::optional<std::uint32_t> limit) {
  auto request = api::ApiRequest::of("GET", std::string(kLifecycleEventsPath));
  request.query.emplace_back("limit", std::to_string(page_size(limit)));
  // A blank cursor means the first page; a real one is sent exactly as given.
  if (cursor && !is_blank(*cursor)) request.query.emplace_back("cursor", *cursor);
  co_return co_await auth_->authorized_json<DeviceLifecycleEventListResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<AccountSecurityEventListResponse>> DeviceLifecycleManager::security_events(
    std::optional<Uuid> before_id, std::optional<std::uint32_t> limit) {
  auto request = api::ApiRequest::of("GET", std::string(kSecurityEventsPath));
  request.query.emplace_back("limit", std::to_string(page_size(limit)));
  // Without an id the parameter is left out altogether instead of being sent empty.
  if (before_id) request.query.emplace_back("before_id", before_id->to_string());
  co_return co_await auth_->authorized_json<AccountSecurityEventListResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<AccountSecurityEventResponse>> DeviceLifecycleManager::mark_security_event_read(
    Uuid event_id) {
  auto request = api::ApiRequest::of("POST", std::string(kSecurityEventsPath) + "/" + event_id.to_string() + "/read");
  co_return co_await auth_->authorized_json<AccountSecurityEventResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<DevicePurgePreflightResponse>> DeviceLifecycleManager::purge_preflight(
    std::optional<std::vector<Uuid>> device_ids, std::uint32_t idle_days) {
  if (idle_days < kMinIdleDays || idle_days > kMaxIdleDays) co_return CoreError::invalid_config(std::string(kIdleDaysOutOfRange));
  // No list and an empty list are different: the first is accepted and passed on as absent, the
  // second is an error, as is a list of 101 ids.
  if (device_ids && (device_ids->empty() || device_ids->size() > kMaxPreflightDevices)) {
    co_return CoreError::invalid_config(std::string(kPreflightCountOutOfRange));
  }
  // Held in the coroutine frame, so the body outlives the suspension while the request is under
  // way.
  const DevicePurgePreflightBody body{std::move(device_ids), idle_days};
  auto request = api::ApiRequest::of("POST", std::string(kPurgePreflightPath));
  co_return co_await auth_->authorized_json<DevicePurgePreflightResponse>(std::move(request), body);
}

// Uses the plain authorised scheme, not elevated, because this step comes before a grant exists.
boost::asio::awaitable<CoreResult<boost::json::value>> DeviceLifecycleManager::create_elevation_sms_challenge() {
  auto request = api::ApiRequest::of("POST", std::string(kElevationSmsPath));
  co_return co_await auth_->authorized_json<boost::json::value>(std::move(request));
}

boost::asio::awaitable<CoreResult<SecurityElevationState>> DeviceLifecycleManager::issue_elevation(Uuid sms_challenge_id,
                                                                                                   std::string code) {
  const DeviceElevationIssueBody body{sms_challenge_id, std::move(code)};
  auto request = api::ApiRequest::of("POST", std::string(kElevationIssuePath));
  auto issued = co_await auth_->authorized_json<SecurityElevationResponse>(std::move(request), body);
  if (!issued) co_return std::move(issued).error();
  if (issued->scope != kDestructiveScope) co_return CoreError::protocol(std::string(kUnsupportedScope));
  // Built before the next statement, which moves the scope out of the answer; in the other order
  // the caller could get an emptied scope. The token goes into the cache alone and is not part of
  // the returned state.
  SecurityElevationState state{true, issued->scope, issued->expires_at, issued->remaining_operations};
  grants_.replace(SecurityElevationGrant{std::move(issued->elevation_token), std::move(issued->scope), issued->expires_at,
                                         issued->remaining_operations, grants_.current_session()});
  co_return state;
}

boost::asio::awaitable<CoreResult<DeviceLifecycleActionResponse>> DeviceLifecycleManager::revoke_trust(Uuid device_id) {
  auto request = api::ApiRequest::of("POST", device_action_path(device_id, "/revoke"));
  co_return co_await elevated<DeviceLifecycleActionResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<DeviceLifecycleActionResponse>> DeviceLifecycleManager::force_logout(Uuid device_id) {
  auto request = api::ApiRequest::of("POST", device_action_path(device_id, "/force-logout"));
  co_return co_await elevated<DeviceLifecycleActionResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<DevicePurgeResponse>> DeviceLifecycleManager::purge_device(Uuid device_id) {
  auto request = api::ApiRequest::of("POST", device_action_path(device_id, "/purge"));
  co_return co_await elevated<DevicePurgeResponse>(std::move(request));
}

// Takes no device id: the path itself names the current device.
boost::asio::awaitable<CoreResult<DevicePurgeResponse>> DeviceLifecycleManager::purge_current_device() {
  auto request = api::ApiRequest::of("POST", std::string(kPurgeCurrentPath));
  co_return co_await elevated<DevicePurgeResponse>(std::move(request));
}

boost::asio::awaitable<CoreResult<DeviceBatchPurgeResponse>> DeviceLifecycleManager::batch_purge(
    std::vector<Uuid> device_ids, std::uint32_t idle_days, std::string idempotency_key) {
  // Counts entries as given, so a repeated id counts twice towards the limit of 50.
  if (device_ids.empty() || device_ids.size() > kMaxBatchPurgeDevices) {
    co_return CoreError::invalid_config(std::string(kBatchCountOutOfRange));
  }
  if (idle_days < kMinIdleDays || idle_days > kMaxIdleDays) co_return CoreError::invalid_config(std::string(kIdleDaysOutOfRange));
  // The checked, trimmed copy replaces the caller's text from here on and goes into the body.
  auto key = checked_idempotency_key(idempotency_key);
  if (!key) co_return std::move(key).error();
  const DeviceBatchPurgeBody body{std::move(device_ids), std::move(key).value(), idle_days};
  // Encoded here because elevated takes a finished request and has no body parameter. An encoding
  // failure returns before the grant is looked at, so it uses up no operation.
  auto text = json::to_text(body);
  if (!text) co_return HttpError{HttpErrorKind::builder, "the request body could not be encoded: " + text.error().text()};
  auto request = api::ApiRequest::of("POST", std::string(kBatchPurgePath));
  // The body is fixed text by now, so a second attempt by the authorised scheme repeats the same
  // idempotency key.
  request.json_body = std::move(text).value();
  co_return co_await elevated<DeviceBatchPurgeResponse>(std::move(request));
}

}  // namespace vuru::core::devices
