/*
 * Fetches one page of release history, filling in defaults for absent arguments and checking the
 * range before the API client is called.
 */
#include "desktop/commands/client_release_commands.hpp"

#include "core/client_release/client_release.hpp"
#include "core/json/json.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace client_release_commands {

// Both upper bounds are inclusive. The offset needs no lower test because it is unsigned, but a
// limit of 0 is refused. A call without arguments checks offset 0 and limit 20.
std::optional<core::CommandError> check_page(std::uint64_t offset, std::uint32_t limit) {
  if (offset > core::client_release::kMaxReleaseOffset)
    return core::CommandError::validation("CLIENT_RELEASE_OFFSET_INVALID", "更新日志分页位置无效");
  if (limit == 0 || limit > core::client_release::kMaxReleaseLimit)
    return core::CommandError::validation("CLIENT_RELEASE_LIMIT_INVALID",
                                          std::string(core::client_release::kLimitInvalidMessage));
  return std::nullopt;
}

}  // namespace client_release_commands

boost::asio::awaitable<void> client_releases_list(const ClientReleaseContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto offset = p.optional<std::uint64_t>("offset").value_or(0);
  const auto limit = p.optional<std::uint32_t>("limit").value_or(kDefaultReleaseLimit);
  if (!p.ok()) co_return p.reject(invocation);
  if (auto invalid = client_release_commands::check_page(offset, limit)) co_return ipc::reject(invocation, *invalid);
  // The limit comes first here, the reverse of check_page; both are integers, so swapping them
  // could compile unnoticed.
  const auto page = co_await core::client_release::list_client_releases(*context.api_client, limit, offset);
  ipc::reply(invocation, page);
}

}  // namespace vuru::desktop::commands
