#pragma once
// What the device commands work on: the account's device service, whether the working mode is
// online now, and the session operations a device operation ends in (the state's own, bound to it
// by composition::contexts_over). None is empty in a registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "core/device_stability/stability_report.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/error/core_error.hpp"

namespace vuru::desktop::commands {

struct DeviceContext {
  std::shared_ptr<core::devices::DeviceLifecycleManager> devices;
  std::function<bool()> is_online;
  // Reloads and publishes the project tree after a device left it (AppState::refresh_project_context).
  std::function<boost::asio::awaitable<core::CoreResult<void>>()> refresh_project_context;
  // Stops same-domain routing with the system proxy restored; never fails (AppState::restore_system_proxy).
  std::function<boost::asio::awaitable<void>()> restore_system_proxy;
  // Forgets the session and the identity of this device once it was purged
  // (AppState::reset_after_device_purge); the identity deletion's error is returned.
  std::function<boost::asio::awaitable<core::CoreResult<void>>()> reset_after_device_purge;
  // Reports this device's stability signal (AppState::sync_device_stability).
  std::function<boost::asio::awaitable<core::CoreResult<core::device_stability::DeviceStabilitySignalResponse>>(
      bool force)>
      sync_device_stability;
};

}  // namespace vuru::desktop::commands
