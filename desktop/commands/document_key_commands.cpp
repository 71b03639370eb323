#include "desktop/commands/document_key_commands.hpp"

#include "core/devices/records.hpp"
#include "core/document_keyring/service.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_guard.hpp"
#include "desktop/commands/device_commands.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace keyring = core::document_keyring;

// Stores and publishes a status a command produced, then answers with it.
void publish_and_reply(AppState& state, ipc::Invocation& invocation, const core::CoreResult<keyring::DocumentKeyringStatus>& status) {
  if (!status) return ipc::reject(invocation, status.error());
  state.set_document_keyring_status(*status);
  ipc::resolve(invocation, *status);
}

// The state of a command without arguments that passes the online guard; settles the reply itself
// and gives nothing when either step fails.
std::shared_ptr<AppState> online_state(AppHandle& app, ipc::Invocation& invocation) {
  ipc::Parameters p{app, invocation};
  auto state = p.guarded_state(document_key_commands::require_online);
  if (p.ok()) return state;
  p.reject(invocation);
  return nullptr;
}

}  // namespace

namespace document_key_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return require_online_access(state, kDocumentKeyOfflineMessage);
}

}  // namespace document_key_commands

asio::awaitable<void> document_keyring_get(AppHandle& app, ipc::Invocation invocation) {
  auto sync = [](AppState& state) { return state.sync_document_keyring(); };
  co_await reply_guarded(app, invocation, document_key_commands::require_online, std::move(sync));
}

asio::awaitable<void> document_key_device_register(AppHandle& app, ipc::Invocation invocation) {
  const auto state = online_state(app, invocation);
  if (!state) co_return;
  auto registered = co_await keyring::register_device_key(state->document_keyring_service());
  if (!registered) co_return ipc::reject(invocation, registered.error());
  auto synced = co_await state->sync_document_keyring();
  ipc::reply(invocation, synced);
}

asio::awaitable<void> document_key_envelope_unlock(AppHandle& app, ipc::Invocation invocation) {
  const auto state = online_state(app, invocation);
  if (!state) co_return;
  auto& service = state->document_keyring_service();
  auto session = keyring::require_online_session(service);
  if (!session) co_return ipc::reject(invocation, session.error());
  auto fetched = co_await keyring::fetch_state(service);
  if (!fetched) co_return ipc::reject(invocation, fetched.error());
  auto unlocked = co_await keyring::unlock_device_envelope(service, *session, *fetched);
  if (!unlocked) co_return ipc::reject(invocation, unlocked.error());
  auto status = co_await keyring::build_status(service, *session, std::move(fetched).value());
  publish_and_reply(*state, invocation, status);
}

asio::awaitable<void> document_keyring_initialize(AppHandle& app, ipc::Invocation invocation) {
  const auto state = online_state(app, invocation);
  if (!state) co_return;
  auto status = co_await state->document_keyring_service().initialize_keyring();
  publish_and_reply(*state, invocation, status);
}

asio::awaitable<void> document_key_authorization_request_create(AppHandle& app, ipc::Invocation invocation) {
  auto create = [](AppState& state) { return state.document_keyring_service().create_authorization_request(); };
  co_await reply_guarded(app, invocation, document_key_commands::require_online, std::move(create));
}

asio::awaitable<void> document_key_authorizations_list(AppHandle& app, ipc::Invocation invocation) {
  const auto state = online_state(app, invocation);
  if (!state) co_return;
  auto listed = co_await keyring::list_authorization_requests(state->document_keyring_service());
  if (!listed) co_return ipc::reject(invocation, listed.error());
  std::vector<keyring::DocumentKeyAuthorizationSummary> summaries;
  summaries.reserve(listed->items.size());
  for (const auto& item : listed->items) summaries.push_back(keyring::DocumentKeyAuthorizationSummary::from(item));
  ipc::resolve(invocation, summaries);
}

asio::awaitable<void> document_key_authorization_approve(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto id = p.uuid("requestId", ipc::UuidRule::resource);
  auto expected = p.optional<std::string>("expectedRequestedKeyFingerprintSha256");
  const auto state = p.guarded_state(document_key_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto status = co_await state->document_keyring_service().approve_authorization(id, std::move(expected));
  publish_and_reply(*state, invocation, status);
}

asio::awaitable<void> document_key_authorization_reject(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto id = p.uuid("requestId", ipc::UuidRule::resource);
  auto request = p.required<keyring::DocumentKeyRejectCommandRequest>("request");
  const auto state = p.guarded_state(document_key_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto status = co_await state->document_keyring_service().reject_authorization(id, std::move(request.reason_code));
  publish_and_reply(*state, invocation, status);
}

asio::awaitable<void> document_key_elevation_issue(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  // One reader serves the device and the document-key elevation requests.
  auto request = p.required<core::devices::DeviceElevationIssueCommandRequest>("request");
  const auto state = p.guarded_state(document_key_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge_id = ipc::parse_uuid("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::resource);
  if (!challenge_id) co_return ipc::reject(invocation, challenge_id.error());
  auto issued = co_await state->document_keyring_service().issue_elevation(*challenge_id, std::move(request.code));
  ipc::reply(invocation, issued);
}

asio::awaitable<void> document_key_elevation_sms_create(AppHandle& app, ipc::Invocation invocation) {
  auto create = [](AppState& state) { return state.document_keyring_service().create_elevation_sms_challenge(); };
  co_await reply_guarded(app, invocation, document_key_commands::require_online, std::move(create));
}

asio::awaitable<void> document_key_elevation_state(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  ipc::resolve(invocation, state->document_keyring_service().elevation_state());
}

}  // namespace vuru::desktop::commands
