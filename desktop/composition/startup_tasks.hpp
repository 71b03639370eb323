#pragma once
// The background tasks that the setup step spawns on the worker runtime for the session: the
// restore at start, the periodic re-check and the retried save of a refused refresh credential. Each looks up the managed AppState through the
// application handle and reports failures only by logging.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>

#include "desktop/app/app_handle.hpp"

namespace vuru::desktop::composition {

// The re-check's wait before each pass: 300 s while the last pass left the client online, 30 s
// otherwise (signed out, expired, still restoring, or the last check could not reach the service).
inline constexpr std::chrono::seconds kOnlineRecheckInterval{300};
inline constexpr std::chrono::seconds kOtherRecheckInterval{30};

// Waits the given time; the program's wait is the runtime's timer, tests pass their own.
using RecheckWait = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// A wait on a steady timer of the app's worker runtime.
RecheckWait timer_wait(AppHandle& app);

// Awaits AppState::initialize once; a failure is logged at warning level as
// "桌面客户端恢复认证状态失败" with its display text.
boost::asio::awaitable<void> restore_session_on_start(AppHandle& app);

// Loops until `exiting` is set (checked before each wait and right after it): waits, then awaits
// AppState::recheck_session, which restores a start that could not reach the service and
// verifies any other state. A failure is logged at debug level as "周期认证复核未完成" with its
// code. The first pass runs one wait after start.
boost::asio::awaitable<void> recheck_session_periodically(AppHandle& app, RecheckWait wait);

// How often a refresh credential the store refused (a full disk) is saved again: one store write
// per interval while it stays unsaved, none once it is saved.
inline constexpr std::chrono::seconds kCredentialSaveRetryInterval{20};

// Loops until `exiting` is set: waits, then awaits AppState::save_unsaved_credential. Between two
// passes, the first durable write of the client that succeeds (core/common/durable_write_watch.hpp:
// there may be room again) starts one more save at once; never two saves at a time.
boost::asio::awaitable<void> save_unsaved_credential_periodically(AppHandle& app, RecheckWait wait);

// Spawns the three on the app's worker runtime, the restore first.
void spawn_session_tasks(AppHandle& app);

}  // namespace vuru::desktop::composition
