/*
 * Fetches the account's permission list and looks keys up in it; an empty list or an absent key
 * grants nothing.
 */
#include "core/account/permissions.hpp"

#include <algorithm>

namespace vuru::core::account {

bool AccountPermissionFlags::is_granted(std::string_view key) const {
  return std::any_of(items.begin(), items.end(), [key](const AccountPermissionFlagResponse& item) {
    // Checking is_bool() first keeps get_bool() within its precondition: the string "true" or
    // number 1 stops there.
    return item.key == key && item.effective && item.value.is_bool() && item.value.get_bool();
  });
}

boost::asio::awaitable<CoreResult<AccountPermissionFlags>> fetch_permission_flags(auth::AuthManager& auth) {
  api::ApiRequest request;
  request.method = "GET";
  request.path = std::string(kPermissionsPath);
  co_return co_await auth.authorized_json<AccountPermissionFlags>(std::move(request));
}

}  // namespace vuru::core::account
