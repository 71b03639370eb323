/*
 * Connects the page's document-key requests to the keyring service. A command that needs the
 * server is refused while offline, before any service call; the others' arguments and that refusal
 * are gathered in one parameter reader where a command takes arguments. Commands that produce a
 * new keyring status share one helper that publishes it and then replies, while the rest reply
 * with their own result. Reading the elevation state is the exception, as it needs neither a
 * connection nor a wait.
 */
#include "desktop/commands/document_key_commands.hpp"

#include "core/devices/records.hpp"
#include "core/document_keyring/service.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace keyring = core::document_keyring;

// Stores and publishes a status a command produced, then answers with it.
void publish_and_reply(const DocumentKeyContext& context, ipc::Invocation& invocation,
                       const core::CoreResult<keyring::DocumentKeyringStatus>& status) {
  // A failed command publishes nothing, so the status published last stays in force.
  if (!status) return ipc::reject(invocation, status.error());
  // Published before the reply, so the shared status is already current when the page receives its
  // answer.
  context.publish_status(*status);
  ipc::resolve(invocation, *status);
}

// Whether a command without arguments passes the online guard; settles the reply itself when it
// does not.
bool passes_online_guard(const DocumentKeyContext& context, ipc::Invocation& invocation) {
  // The reader is used here only to carry the refusal, so it is rejected in the same way as an
  // argument error. After false the invocation is already settled and the caller must return
  // without replying again.
  ipc::Parameters p{invocation};
  p.refuse(document_key_commands::require_online(context));
  if (p.ok()) return true;
  p.reject(invocation);
  return false;
}

}  // namespace

namespace document_key_commands {

std::optional<core::CommandError> require_online(const DocumentKeyContext& context) {
  return require_online_mode(context.is_online(), kDocumentKeyOfflineMessage);
}

}  // namespace document_key_commands

asio::awaitable<void> document_keyring_get(const DocumentKeyContext& context, ipc::Invocation invocation) {
  // A callable is handed over instead of a started sync, so nothing is requested before the
  // guard's answer is known. Capturing by reference is sound because this coroutine awaits the
  // helper to its end.
  auto sync = [&] { return context.sync_keyring(); };
  co_await reply_unless_refused(invocation, document_key_commands::require_online(context), std::move(sync));
}

// Registers the key first and then syncs, so the sync can take the new key into account. The reply
// is the sync's result: if registration succeeds and the sync fails, the page gets the sync's
// error although the key is registered.
asio::awaitable<void> document_key_device_register(const DocumentKeyContext& context, ipc::Invocation invocation) {
  if (!passes_online_guard(context, invocation)) co_return;
  auto registered = co_await keyring::register_device_key(*context.keyring);
  if (!registered) co_return ipc::reject(invocation, registered.error());
  auto sync = context.sync_keyring();
  auto synced = co_await std::move(sync);
  ipc::reply(invocation, synced);
}

// Works in fixed steps: session, server state, unlock, status. One session and one fetched state
// serve both the unlock and the status, so the two describe the same user and the same reading of
// the server.
asio::awaitable<void> document_key_envelope_unlock(const DocumentKeyContext& context, ipc::Invocation invocation) {
  if (!passes_online_guard(context, invocation)) co_return;
  auto& service = *context.keyring;
  auto session = keyring::require_online_session(service);
  if (!session) co_return ipc::reject(invocation, session.error());
  auto fetched = co_await keyring::fetch_state(service);
  if (!fetched) co_return ipc::reject(invocation, fetched.error());
  auto unlocked = co_await keyring::unlock_device_envelope(service, *session, *fetched);
  if (!unlocked) co_return ipc::reject(invocation, unlocked.error());
  // The fetched state is moved only here, after the unlock has finished with it; it must not be
  // used below.
  auto status = co_await keyring::build_status(service, *session, std::move(fetched).value());
  publish_and_reply(context, invocation, status);
}

asio::awaitable<void> document_keyring_initialize(const DocumentKeyContext& context, ipc::Invocation invocation) {
  if (!passes_online_guard(context, invocation)) co_return;
  auto status = co_await context.keyring->initialize_keyring();
  publish_and_reply(context, invocation, status);
}

// The reply is the created request itself; no keyring status is published.
asio::awaitable<void> document_key_authorization_request_create(const DocumentKeyContext& context, ipc::Invocation invocation) {
  auto create = [&] { return context.keyring->create_authorization_request(); };
  co_await reply_unless_refused(invocation, document_key_commands::require_online(context), std::move(create));
}

asio::awaitable<void> document_key_authorizations_list(const DocumentKeyContext& context, ipc::Invocation invocation) {
  if (!passes_online_guard(context, invocation)) co_return;
  auto listed = co_await keyring::list_authorization_requests(*context.keyring);
  if (!listed) co_return ipc::reject(invocation, listed.error());
  std::vector<keyring::DocumentKeyAuthorizationSummary> summaries;
  summaries.reserve(listed->items.size());
  // Each listed item is reduced to its summary, so the full records do not reach the page. An
  // empty list gives an empty array, not an error.
  for (const auto& item : listed->items) summaries.push_back(keyring::DocumentKeyAuthorizationSummary::from(item));
  ipc::resolve(invocation, summaries);
}

asio::awaitable<void> document_key_authorization_approve(const DocumentKeyContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid("requestId", ipc::UuidRule::resource);
  // When the page sends no fingerprint, the service receives an empty optional and not an empty
  // text.
  auto expected = p.optional<std::string>("expectedRequestedKeyFingerprintSha256");
  // Added to the same reader as the argument errors, so the single check below covers both and the
  // service is not called after either.
  p.refuse(document_key_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto status = co_await context.keyring->approve_authorization(id, std::move(expected));
  publish_and_reply(context, invocation, status);
}

// Follows the approval's steps, but the request object is required, since the reason code sent to
// the service is taken from it.
asio::awaitable<void> document_key_authorization_reject(const DocumentKeyContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid("requestId", ipc::UuidRule::resource);
  auto request = p.required<keyring::DocumentKeyRejectCommandRequest>("request");
  p.refuse(document_key_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto status = co_await context.keyring->reject_authorization(id, std::move(request.reason_code));
  publish_and_reply(context, invocation, status);
}

asio::awaitable<void> document_key_elevation_issue(const DocumentKeyContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  // One reader serves the device and the document-key elevation requests.
  auto request = p.required<core::devices::DeviceElevationIssueCommandRequest>("request");
  p.refuse(document_key_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // Parsed only after the first check, because the challenge identifier lies inside the request,
  // which cannot be relied on until that check has passed. The second check covers this one
  // identifier.
  const auto challenge_id = p.uuid_of("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  auto issued = co_await context.keyring->issue_elevation(challenge_id, std::move(request.code));
  ipc::reply(invocation, issued);
}

asio::awaitable<void> document_key_elevation_sms_create(const DocumentKeyContext& context, ipc::Invocation invocation) {
  auto create = [&] { return context.keyring->create_elevation_sms_challenge(); };
  co_await reply_unless_refused(invocation, document_key_commands::require_online(context), std::move(create));
}

asio::awaitable<void> document_key_elevation_state(const DocumentKeyContext& context, ipc::Invocation invocation) {
  ipc::resolve(invocation, context.keyring->elevation_state());
  // Without this the function would hold no coroutine keyword and would be an ordinary function
  // that returns no awaitable.
  co_return;
}

}  // namespace vuru::desktop::commands
