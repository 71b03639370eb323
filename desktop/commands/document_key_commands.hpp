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
#include "desktop/commands/document_key_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kDocumentKeyOfflineMessage = "文档密钥管理需要连接 Server";

namespace document_key_commands {
// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED (retryable) unless the working mode is online.
std::optional<core::CommandError> require_online(const DocumentKeyContext& context);
}  // namespace document_key_commands

boost::asio::awaitable<void> document_keyring_get(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_device_register(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_envelope_unlock(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_keyring_initialize(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_authorization_request_create(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_authorizations_list(const DocumentKeyContext& context, ipc::Invocation invocation);
// `requestId`, and optionally `expectedRequestedKeyFingerprintSha256`: the fingerprint the user
// compared; the approval fails when the listed key has another one.
boost::asio::awaitable<void> document_key_authorization_approve(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_authorization_reject(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_elevation_issue(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_elevation_sms_create(const DocumentKeyContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> document_key_elevation_state(const DocumentKeyContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
