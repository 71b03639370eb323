/*
 * Fetches one page of release history and passes it on only when the page and its items hold up.
 * The arguments are checked before the request is built, the answer's bounds and items after it
 * arrives, and the first failure ends the call.
 */
#include "core/client_release/client_release.hpp"

#include "core/common/text.hpp"
#include "platform/os_info.hpp"

namespace vuru::core::client_release {

// Channel and status are compared exactly, case included.
bool is_formal_release(const ClientReleaseHistoryItem& item) {
  return item.channel == "stable" && item.status == "published" && !is_blank(item.notes_markdown);
}

boost::asio::awaitable<CoreResult<ClientReleaseHistoryPage>> list_client_releases(const api::ApiClient& client,
                                                                                 std::uint32_t limit,
                                                                                 std::uint64_t offset) {
  if (limit == 0 || limit > kMaxReleaseLimit) co_return CoreError::invalid_config(std::string(kLimitInvalidMessage));
  if (offset > kMaxReleaseOffset) co_return CoreError::invalid_config(std::string(kOffsetOutOfRangeMessage));

  api::ApiRequest request;
  request.method = "GET";
  request.path = std::string(kReleasesPath);
  // Platform value: the architecture this build was compiled for ("x86_64" there).
  request.query = {{"channel", std::string(kReleaseChannel)},
                   {"platform", std::string(kReleasePlatform)},
                   {"architecture", std::string(platform::build_architecture())},
                   {"limit", std::to_string(limit)},
                   {"offset", std::to_string(offset)}};
  auto page = co_await client.send_json<ClientReleaseHistoryPage>(std::move(request));
  if (!page) co_return std::move(page).error();
  // The answer is held to the maxima, not to the values asked for, so a server may answer with a
  // smaller limit than requested.
  if (page->limit > kMaxReleaseLimit || page->offset > kMaxReleaseOffset)
    co_return CoreError::protocol(std::string(kPageInvalidMessage));
  // One unfit item fails the whole page; dropping it would leave the items out of step with the
  // page's total.
  for (const auto& item : page->items) {
    if (!is_formal_release(item)) co_return CoreError::protocol(std::string(kItemNotFormalMessage));
  }
  co_return std::move(page).value();
}

}  // namespace vuru::core::client_release
