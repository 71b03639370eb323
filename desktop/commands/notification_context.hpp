#pragma once
// What the notification centre commands work on: the session service their REST calls go
// through, whether the working mode is online now, and the state's reload of the whole centre,
// which replaces the state's centre slot and publishes notification-center-state
// (AppState::refresh_notification_center). None is empty in a registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "core/auth/auth_manager.hpp"
#include "core/error/core_error.hpp"
#include "core/notifications/records.hpp"

namespace vuru::desktop::commands {

struct NotificationContext {
  std::shared_ptr<core::auth::AuthManager> auth;
  std::function<bool()> is_online;
  std::function<boost::asio::awaitable<core::CoreResult<core::notifications::NotificationCenterSnapshot>>()>
      refresh_center;
};

}  // namespace vuru::desktop::commands
