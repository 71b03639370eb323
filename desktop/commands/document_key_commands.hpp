#pragma once
// The document-key commands: the keyring status (with the device access sync), explicit device
// key registration and envelope unlock, keyring initialisation, authorisation requests with their
// approval and rejection, and the document-key security elevation. Every command but
// document_key_elevation_state passes the online guard before it reaches the service or the keys;
// the six that change or re-read the keyring store and publish the new status before they return
// it. Tokens and keys never reach a result.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop {
class AppState;
}

namespace vuru::desktop::commands {

inline constexpr std::string_view kDocumentKeyOfflineMessage = "文档密钥管理需要连接 Server";

namespace document_key_commands {
// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED (retryable) unless the working mode is online.
std::optional<core::CommandError> require_online(const AppState& state);
}  // namespace document_key_commands

boost::asio::awaitable<void> document_keyring_get(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_device_register(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_envelope_unlock(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_keyring_initialize(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_authorization_request_create(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_authorizations_list(AppHandle& app, ipc::Invocation invocation);
// `requestId`, and optionally `expectedRequestedKeyFingerprintSha256`: the fingerprint the user
// compared; the approval fails when the listed key has another one.
boost::asio::awaitable<void> document_key_authorization_approve(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_authorization_reject(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_elevation_issue(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_elevation_sms_create(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_elevation_state(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
