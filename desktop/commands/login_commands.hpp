#pragma once
// The sign-in commands: password login, registration
// and SMS login, which reply the fresh snapshot; and the public verification commands, which
// need no session, send no Authorization header and reply the service's record: human
// verification (create a challenge, answer it), SMS codes (send, verify) and password reset.
//
// Every command but auth_human_challenge_create reads one structured argument under "request";
// a missing or malformed one is rejected by the shell's parameter reading with the plain text
//   invalid args `request` for command `<name>`: <reason>
// before the body runs. Identifier fields are checked by ipc::parse_uuid with UuidRule::sign_in
// before any lock is taken or any request is made. Every later failure is a
// CoreError mapped by CommandError::from_core.

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <vector>

#include "core/auth_flows/arguments.hpp"
#include "core/auth_flows/bodies.hpp"
#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kInvalidUuidCode = "INVALID_UUID";
inline constexpr std::string_view kNotAUuidSuffix = "不是有效UUID";
inline constexpr std::string_view kUsernameRequiredCode = "USERNAME_REQUIRED";
inline constexpr std::string_view kUsernameRequired = "请输入用户名";
inline constexpr std::string_view kPasswordRequiredCode = "PASSWORD_REQUIRED";
inline constexpr std::string_view kPasswordRequired = "请输入密码";

// The registration's accepted documents with each version_id parsed under the name "version_id",
// in list order; the first failure is returned.
core::Result<std::vector<core::auth_flows::LegalProof>, core::CommandError> parse_legal_proofs(
    const std::vector<core::auth_flows::LegalProofInput>& documents);

boost::asio::awaitable<void> auth_login(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_register(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_sms_login(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_sms_send(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_sms_verify(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_human_challenge_create(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_human_challenge_verify(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> auth_password_reset(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
