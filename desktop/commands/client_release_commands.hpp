#pragma once
// `client_releases_list`: one page of the client's release history. Optional arguments `offset`
// (0 to 1,000,000, default 0) and `limit` (1 to 100, default 20), checked before any request; no
// login or online mode is needed and no access token is sent.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error/command_error.hpp"
#include "desktop/commands/client_release_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::uint32_t kDefaultReleaseLimit = 20;

namespace client_release_commands {
// CLIENT_RELEASE_OFFSET_INVALID first, then CLIENT_RELEASE_LIMIT_INVALID (VALIDATION, not
// retryable); none when both are in range.
std::optional<core::CommandError> check_page(std::uint64_t offset, std::uint32_t limit);
}  // namespace client_release_commands

boost::asio::awaitable<void> client_releases_list(const ClientReleaseContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
