#pragma once
// The legal-document commands: the public catalogue of a scene (no guard, no token), the
// account's requirements and the acceptance of document versions. An acceptance proves the text
// this client fetched: each proof carries the SHA-256 of that text (core/legal).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop {
class AppState;
}

namespace vuru::desktop::commands {

inline constexpr std::string_view kLegalOfflineMessage = "法律签署需要连接Server";
inline constexpr std::string_view kLegalVersionInvalid = "法律文档版本ID无效";

namespace legal_commands {
std::optional<core::CommandError> require_online(const AppState& state);
}  // namespace legal_commands

boost::asio::awaitable<void> legal_public_documents(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> legal_requirements(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> legal_accept(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
