#pragma once
// The device commands: the account's device list, trust revocation and forced logout, purges of
// another device, of this device and of a batch of idle devices with their preflight, the
// security elevation these destructive operations need, the device lifecycle and account
// security event histories, and the stability-signal report. Each reads its arguments first, then
// passes the require-online guard, then parses identifiers, and replies the service's record or
// the CommandError of its failure. Each works on the DeviceContext; the purge of this device also
// restarts the program through the application handle.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/commands/device_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

inline constexpr std::string_view kDeviceOfflineMessage = "设备管理需要连接 Server";
inline constexpr std::chrono::milliseconds kPurgeRestartDelay{900};

namespace device_commands {

// Every text under the name "device_id" (UuidRule::resource, like every identifier of these
// commands), in order; the first failure is returned.
core::Result<std::vector<core::Uuid>, core::CommandError> parse_device_ids(const std::vector<std::string>& texts);
// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED (retryable) unless the working mode is online.
std::optional<core::CommandError> require_online(const DeviceContext& context);

// Waits 900 ms, then restarts the application (the program re-executes itself through
// Shell::restart); does not return when the restart succeeds.
boost::asio::awaitable<void> restart_after_purge(Shell& app);

}  // namespace device_commands

boost::asio::awaitable<void> device_list_full(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_revoke_trust(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_force_logout(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_purge_other(const DeviceContext& context, ipc::Invocation invocation);
// `app` serves the restart after the purge only (restart_after_purge).
boost::asio::awaitable<void> device_purge_current(const DeviceContext& context, Shell& app,
                                                  ipc::Invocation invocation);
boost::asio::awaitable<void> device_batch_purge(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_purge_preflight(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_elevation_issue(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_elevation_sms_create(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_elevation_state(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_lifecycle_events(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> device_stability_signal_refresh(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_security_events(const DeviceContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> account_security_event_mark_read(const DeviceContext& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
