/*
 * Runs the device and account-security commands by checking that the client is online, validating
 * the arguments, and then asking the shared device manager in the context. Operations that revoke
 * or purge devices also refresh the project context before they reply, and a failure of that
 * refresh does not change their result. Purging the current device goes further: it undoes the
 * system proxy, resets local state and schedules a restart. The elevation state is the one command
 * answered without the online check.
 */
#include "desktop/commands/device_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/common/text.hpp"
#include "core/device_stability/stability_report.hpp"
#include "core/devices/device_lifecycle_manager.hpp"
#include "core/log/log.hpp"
#include "desktop/app/restart.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {
namespace {

namespace asio = boost::asio;
namespace devices = core::devices;

// The name handed to the device manager when a batch purge needs a new idempotency key.
constexpr std::string_view kBatchPurgeKeyName = "device-batch-purge";
// These three texts are log messages for refresh_after; each says that the operation finished but
// the project tree refresh failed.
constexpr std::string_view kRevokeRefreshFailed = "撤销设备信任完成，但项目树刷新失败";
constexpr std::string_view kPurgeRefreshFailed = "设备物理清理完成，但项目树刷新失败";
constexpr std::string_view kBatchRefreshFailed = "批量设备清理完成，但项目树刷新失败";

// A failed refresh after a device operation is only logged; the operation itself succeeded.
asio::awaitable<void> refresh_after(const DeviceContext& context, std::string_view failure_message) {
  // Callers await this before replying, so by the time the reply arrives the refresh has been
  // tried.
  auto refreshed = co_await context.refresh_project_context();
  if (refreshed) co_return;
  // The code is optional; an error without one is logged with an empty field.
  const auto code = refreshed.error().code();
  core::log::warn(core::log::kDesktopTarget, failure_message, {{"code", code ? std::string(*code) : std::string()}});
}

}  // namespace

namespace device_commands {

// All or nothing: the first invalid text ends the parse, and no partial list is returned. With
// three texts of which the second is bad, the third is not looked at. Order and duplicates are
// kept, and an empty list gives an empty list.
core::Result<std::vector<core::Uuid>, core::CommandError> parse_device_ids(const std::vector<std::string>& texts) {
  std::vector<core::Uuid> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    auto id = ipc::parse_uuid("device_id", text, ipc::UuidRule::resource);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  return ids;
}

// Gives the error to refuse with, or nothing when the command may go on, which is the form that
// p.refuse takes.
std::optional<core::CommandError> require_online(const DeviceContext& context) {
  return require_online_mode(context.is_online(), kDeviceOfflineMessage);
}

// Runs detached from the command that spawned it, so the shell must outlive it.
asio::awaitable<void> restart_after_purge(Shell& app) {
  // device_purge_current spawns this before it replies; the delay is what leaves time for that
  // reply to go out.
  asio::steady_timer timer{app.runtime().executor(), kPurgeRestartDelay};
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  core::log::info(core::log::kDesktopTarget, "设备已清除，客户端正在重新启动");
  // The last step when it succeeds; only a false result continues to the lines below.
  if (app.restart(kSelfProgram)) co_return;
  // Only a failed exec gets here: end the program so that the user's next start is a fresh one.
  core::log::error(core::log::kDesktopTarget, "客户端重新启动失败，请手动启动");
  app.exit(0);
}

}  // namespace device_commands

namespace {

// The start of a command that acts on one device or event: reads the identifier under `key`; the
// guard comes before the identifier's check. When either fails it settles the reply itself and
// gives nothing.
std::optional<core::Uuid> read_online_target(const DeviceContext& context, ipc::Invocation& invocation,
                                             std::string_view key) {
  ipc::Parameters p{invocation};
  const auto id = p.uuid(key, ipc::UuidRule::resource);
  p.refuse(device_commands::require_online(context));
  // A caller that gets nothing back must simply return, because the invocation has already been
  // settled here.
  if (!p.ok()) {
    p.reject(invocation);
    return std::nullopt;
  }
  return id;
}

}  // namespace

using device_commands::parse_device_ids;

asio::awaitable<void> device_list_full(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto include_revoked = p.optional<bool>("includeRevoked");
  // Revoked devices are included unless the caller passes false. The request is wrapped in a
  // lambda so that it does not start before the refusal check.
  auto call = [&] { return context.devices->list_devices(include_revoked.value_or(true)); };
  co_await reply_unless_refused(p, invocation, device_commands::require_online(context), std::move(call));
}

// The refresh runs only after an accepted revocation; a failed one is rejected at once and leaves
// the project context alone.
asio::awaitable<void> device_revoke_trust(const DeviceContext& context, ipc::Invocation invocation) {
  const auto device_id = read_online_target(context, invocation, "deviceId");
  if (!device_id) co_return;
  auto revoked = co_await context.devices->revoke_trust(*device_id);
  if (!revoked) co_return ipc::reject(invocation, revoked.error());
  co_await refresh_after(context, kRevokeRefreshFailed);
  ipc::resolve(invocation, *revoked);
}

// Needs no project refresh, so the manager's outcome is replied directly.
asio::awaitable<void> device_force_logout(const DeviceContext& context, ipc::Invocation invocation) {
  const auto device_id = read_online_target(context, invocation, "deviceId");
  if (!device_id) co_return;
  auto done = co_await context.devices->force_logout(*device_id);
  ipc::reply(invocation, done);
}

asio::awaitable<void> device_purge_other(const DeviceContext& context, ipc::Invocation invocation) {
  const auto device_id = read_online_target(context, invocation, "deviceId");
  if (!device_id) co_return;
  auto purged = co_await context.devices->purge_device(*device_id);
  if (!purged) co_return ipc::reject(invocation, purged.error());
  // The purge cannot be taken back at this point, so a failed refresh is logged and the purge
  // result is still returned.
  co_await refresh_after(context, kPurgeRefreshFailed);
  ipc::resolve(invocation, *purged);
}

// The order matters: online check, elevation, proxy, purge request, local reset, restart. Each
// early return before the reset leaves the session and the running client in place.
asio::awaitable<void> device_purge_current(const DeviceContext& context, Shell& app, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  p.refuse(device_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // Nothing local changes before the elevation is known to be there: without one the request
  // would not be sent, and the proxy settings of a working client would have been undone for
  // nothing.
  if (auto token = context.devices->destructive_elevation_token(); !token) {
    co_return ipc::reject(invocation, token.error());
  }
  // Done before the purge is requested, while the client still has its session and local state.
  co_await context.restore_system_proxy();
  auto purged = co_await context.devices->purge_current_device();
  if (!purged) co_return ipc::reject(invocation, purged.error());
  // When the answer asks for no local clean-up, the client keeps running: no reset and no restart.
  if (!purged->local_cleanup_required) co_return ipc::resolve(invocation, *purged);

  auto reset = co_await context.reset_after_device_purge();
  // The restart follows whatever the reset reported: the session and identity are gone either way.
  app.runtime().spawn(device_commands::restart_after_purge(app));
  // The restart is already scheduled here, so this reports the reset's error without stopping it.
  if (!reset) co_return ipc::reject(invocation, reset.error());
  ipc::resolve(invocation, *purged);
}

// The identifiers, the key and the idle days are all settled before the purge is sent, so a bad
// identifier or a failed key leaves every device untouched.
asio::awaitable<void> device_batch_purge(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<devices::DeviceBatchPurgeCommandRequest>("request");
  p.refuse(device_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto device_ids = parse_device_ids(request.device_ids);
  if (!device_ids) co_return ipc::reject(invocation, device_ids.error());
  std::string key;
  // A caller can repeat a purge under its own key. The key is trimmed, so " abc " is sent as
  // "abc"; a blank or absent one is replaced by a new key.
  if (request.idempotency_key && !core::is_blank(*request.idempotency_key)) {
    key = std::string(core::trim_unicode_whitespace(*request.idempotency_key));
  } else {
    auto made = context.devices->new_idempotency_key(kBatchPurgeKeyName);
    if (!made) co_return ipc::reject(invocation, std::move(made).error());
    key = std::move(made).value();
  }
  // The default replaces only an absent value; an explicit 0 is passed on as 0.
  const std::uint32_t idle_days = request.idle_days.value_or(devices::kDefaultIdleDays);
  auto purged = co_await context.devices->batch_purge(std::move(device_ids).value(), idle_days, std::move(key));
  if (!purged) co_return ipc::reject(invocation, purged.error());
  co_await refresh_after(context, kBatchRefreshFailed);
  ipc::resolve(invocation, *purged);
}

// A check ahead of a purge: it replies with the manager's answer and refreshes nothing.
asio::awaitable<void> device_purge_preflight(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<devices::DevicePurgePreflightCommandRequest>("request");
  p.refuse(device_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // Stays empty when the request has no list, which keeps "no list given" apart from an empty list
  // of devices.
  std::optional<std::vector<core::Uuid>> device_ids;
  if (request.device_ids) {
    auto parsed = parse_device_ids(*request.device_ids);
    if (!parsed) co_return ipc::reject(invocation, parsed.error());
    device_ids = std::move(parsed).value();
  }
  const std::uint32_t idle_days = request.idle_days.value_or(devices::kDefaultIdleDays);
  auto checked = co_await context.devices->purge_preflight(std::move(device_ids), idle_days);
  ipc::reply(invocation, checked);
}

asio::awaitable<void> device_elevation_issue(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<devices::DeviceElevationIssueCommandRequest>("request");
  p.refuse(device_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // The challenge identifier sits inside the request, so it can be read only after the first check
  // and needs a second one of its own.
  const auto challenge_id = p.uuid_of("sms_challenge_id", request.sms_challenge_id, ipc::UuidRule::resource);
  if (!p.ok()) co_return p.reject(invocation);
  auto issued = co_await context.devices->issue_elevation(challenge_id, std::move(request.code));
  ipc::reply(invocation, issued);
}

// Creates the SMS challenge; device_elevation_issue later takes a challenge identifier together
// with the code.
asio::awaitable<void> device_elevation_sms_create(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  p.refuse(device_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  auto challenge = co_await context.devices->create_elevation_sms_challenge();
  if (!challenge) co_return ipc::reject(invocation, challenge.error());
  ipc::resolve(invocation, *challenge);
}

asio::awaitable<void> device_elevation_state(const DeviceContext& context, ipc::Invocation invocation) {
  // Answered synchronously from the manager's own state, so it also works offline; the co_return
  // only makes this a coroutine.
  ipc::resolve(invocation, context.devices->security_elevation_state());
  co_return;
}

asio::awaitable<void> device_lifecycle_events(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto cursor = p.optional<std::string>("cursor");
  const auto limit = p.optional<std::uint32_t>("limit");
  // The cursor is moved out when this runs, so it may be called only once. An absent cursor or
  // limit is passed on as absent, with no default chosen here.
  auto call = [&] { return context.devices->lifecycle_events(std::move(cursor), limit); };
  co_await reply_unless_refused(p, invocation, device_commands::require_online(context), std::move(call));
}

asio::awaitable<void> device_stability_signal_refresh(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  p.refuse(device_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // The report comes from the context's own sync function, not from the device manager.
  auto report = co_await context.sync_device_stability(true);
  if (!report) co_return ipc::reject(invocation, report.error());
  ipc::resolve(invocation, *report);
}

asio::awaitable<void> account_security_events(const DeviceContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto before_id = p.optional_uuid("beforeId", ipc::UuidRule::resource);
  const auto limit = p.optional<std::uint32_t>("limit");
  // Pages by the identifier of an event; without beforeId the manager gets no starting point.
  auto call = [&] { return context.devices->security_events(before_id, limit); };
  co_await reply_unless_refused(p, invocation, device_commands::require_online(context), std::move(call));
}

asio::awaitable<void> account_security_event_mark_read(const DeviceContext& context, ipc::Invocation invocation) {
  // The same guard as for devices, applied to an event identifier; an offline client or a bad
  // identifier has already been answered when this gives nothing.
  const auto event_id = read_online_target(context, invocation, "eventId");
  if (!event_id) co_return;
  auto marked = co_await context.devices->mark_security_event_read(*event_id);
  ipc::reply(invocation, marked);
}

}  // namespace vuru::desktop::commands
