#pragma once
// The client's release history: one page of the published releases of this client build
// (stable channel, this platform and architecture), read without an access token and checked to
// hold formal releases only. Nothing is cached.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/api_client.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"

namespace vuru::core::client_release {

inline constexpr std::uint32_t kMaxReleaseLimit = 100;
inline constexpr std::uint64_t kMaxReleaseOffset = 1'000'000;
inline constexpr std::string_view kReleasesPath = "api/v1/client-releases";
inline constexpr std::string_view kReleaseChannel = "stable";
// Platform value: the platform the client runs on ("windows" there).
inline constexpr std::string_view kReleasePlatform = "linux";

inline constexpr std::string_view kLimitInvalidMessage = "更新日志每页数量必须在 1 到 100 之间";
inline constexpr std::string_view kOffsetOutOfRangeMessage = "更新日志分页位置超过允许范围";
inline constexpr std::string_view kPageInvalidMessage = "Server 返回了无效的更新日志分页信息";
inline constexpr std::string_view kItemNotFormalMessage = "Server 返回了不符合正式发布要求的更新日志";

struct ClientReleaseHistoryItem {
  Uuid id;
  std::string channel;
  std::string version;
  std::string title;
  std::optional<std::string> summary;
  std::string notes_markdown;
  std::string status;
  bool recommended = false;
  bool forced = false;
  std::optional<std::string> minimum_supported_version;
  std::optional<Timestamp> published_at;  // the key is required, its value may be null
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "ClientReleaseHistoryItem";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ClientReleaseHistoryItem::id), json::field("channel", &ClientReleaseHistoryItem::channel),
      json::field("version", &ClientReleaseHistoryItem::version),
      json::field("title", &ClientReleaseHistoryItem::title),
      json::field("summary", &ClientReleaseHistoryItem::summary),
      json::field("notes_markdown", &ClientReleaseHistoryItem::notes_markdown),
      json::field("status", &ClientReleaseHistoryItem::status),
      json::field("recommended", &ClientReleaseHistoryItem::recommended),
      json::field("forced", &ClientReleaseHistoryItem::forced),
      json::field("minimum_supported_version", &ClientReleaseHistoryItem::minimum_supported_version),
      json::field("published_at", &ClientReleaseHistoryItem::published_at, json::nullable_required),
      json::field("created_at", &ClientReleaseHistoryItem::created_at),
      json::field("updated_at", &ClientReleaseHistoryItem::updated_at));
};

struct ClientReleaseHistoryPage {
  std::uint64_t total = 0;
  std::uint32_t limit = 0;
  std::uint64_t offset = 0;
  std::vector<ClientReleaseHistoryItem> items;

  static constexpr std::string_view json_name = "ClientReleaseHistoryPage";
  static constexpr auto json_fields = json::fields(
      json::field("total", &ClientReleaseHistoryPage::total), json::field("limit", &ClientReleaseHistoryPage::limit),
      json::field("offset", &ClientReleaseHistoryPage::offset), json::field("items", &ClientReleaseHistoryPage::items));
};

// Whether an item is a formal release: channel "stable", status "published" and release notes
// that are not blank.
bool is_formal_release(const ClientReleaseHistoryItem& item);

// One page (GET api/v1/client-releases?channel&platform&architecture&limit&offset, no token).
// InvalidConfig for a limit outside 1 to 100 or an offset above 1,000,000 (nothing is sent);
// Url, Http, Api as the REST client reports them; Protocol for a body that is not a page, page
// bounds out of range, or an item that is not a formal release (the whole page fails).
boost::asio::awaitable<CoreResult<ClientReleaseHistoryPage>> list_client_releases(const api::ApiClient& client,
                                                                                 std::uint32_t limit,
                                                                                 std::uint64_t offset);

}  // namespace vuru::core::client_release
