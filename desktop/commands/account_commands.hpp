#pragma once
// The account commands: the bound phone, the SMS challenge and its verification for binding or
// changing it, the bind and the change, and the password change. Each reads its arguments, passes
// the account guard, checks its identifiers and replies the service's record or the CommandError
// of its failure. None of them changes the application state.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/account_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kAccountOfflineMessage = "该操作需要连接Server";

namespace account_commands {

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED "该操作需要连接Server" (retryable) unless the
// working mode is online.
std::optional<core::CommandError> require_online(const AccountContext& context);

}  // namespace account_commands

boost::asio::awaitable<void> account_phone_get(const AccountContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_phone_sms_create(const AccountContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_phone_sms_verify(const AccountContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_phone_bind(const AccountContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_phone_change(const AccountContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_password_change(const AccountContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
