#pragma once
// The signed-in account's permission flags. The service lists them at
//   GET api/v1/account/permissions  ->  {"items":[{"key":"…","value":…,"effective":true}, …]}
// (chosen here; the online-context activation asks for "internal.platform_overview.enabled", and
// the internal developer tools ask the same list for their own flag). A flag is granted only when
// its key matches exactly, its value is the JSON boolean true and it is in effect.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/auth/auth_manager.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"

namespace vuru::core::account {

inline constexpr std::string_view kPermissionsPath = "api/v1/account/permissions";
inline constexpr std::string_view kPlatformOverviewPermission = "internal.platform_overview.enabled";

struct AccountPermissionFlagResponse {
  std::string key;
  boost::json::value value;  // any JSON value; only `true` grants
  bool effective = false;

  static constexpr std::string_view json_name = "AccountPermissionFlagResponse";
  static constexpr auto json_fields = json::fields(json::field("key", &AccountPermissionFlagResponse::key),
                                                   json::field("value", &AccountPermissionFlagResponse::value),
                                                   json::field("effective", &AccountPermissionFlagResponse::effective));
};

struct AccountPermissionFlags {
  std::vector<AccountPermissionFlagResponse> items;

  // True only for an item with exactly this key, the value true and `effective` true.
  bool is_granted(std::string_view key) const;

  static constexpr std::string_view json_name = "AccountPermissionFlags";
  static constexpr auto json_fields = json::fields(json::field("items", &AccountPermissionFlags::items));
};

// One GET through the session's authorised call.
boost::asio::awaitable<CoreResult<AccountPermissionFlags>> fetch_permission_flags(auth::AuthManager& auth);

}  // namespace vuru::core::account
