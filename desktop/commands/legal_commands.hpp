#pragma once
// The legal-document commands: the public catalogue of a scene (no guard, no token), the
// account's requirements and the acceptance of document versions. An acceptance proves the text
// this client fetched: each proof carries the SHA-256 of that text (core/legal).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/commands/legal_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kLegalOfflineMessage = "法律签署需要连接Server";
inline constexpr std::string_view kLegalVersionInvalid = "法律文档版本ID无效";

namespace legal_commands {
// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED "法律签署需要连接Server" (retryable) unless the
// working mode is online.
std::optional<core::CommandError> require_online(const LegalContext& context);
}  // namespace legal_commands

boost::asio::awaitable<void> legal_public_documents(const LegalContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> legal_requirements(const LegalContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> legal_accept(const LegalContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
