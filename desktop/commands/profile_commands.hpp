#pragma once
// The profile commands: read and change the signed-in user's profile, upload a new avatar and
// read the avatar back. Each reads its arguments, passes the profile guard, runs its own checks
// and replies the AccountProfile JSON (the avatar content for account_avatar_content) or the
// CommandError of its failure.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/commands/profile_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kProfileOfflineMessage = "个人资料操作需要连接 Server";
// 14 MiB of Base64 text, measured before it is decoded.
inline constexpr std::size_t kMaxAvatarBase64Bytes = 14 * 1024 * 1024;

namespace profile_commands {

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED "个人资料操作需要连接 Server" (retryable)
// unless the working mode is online.
std::optional<core::CommandError> require_online(const ProfileContext& context);

}  // namespace profile_commands

boost::asio::awaitable<void> account_profile_get(const ProfileContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_profile_update(const ProfileContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_avatar_upload(const ProfileContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_avatar_content(const ProfileContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
