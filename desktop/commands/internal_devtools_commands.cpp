/*
 * Opens the web inspector for an account that holds the platform overview permission. Working mode
 * and session are checked before the permission flags, whose fetch suspends the coroutine. Both
 * can change during that wait, so they are read again before the window is touched. The first
 * refusal ends the command.
 */
#include "desktop/commands/internal_devtools_commands.hpp"

#include "core/account/permissions.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace internal_devtools_commands {

// Copies both views into owned strings, so the error may outlive its arguments. The command passes
// retryable as false for the missing permission alone.
core::CommandError authorization_error(std::string_view code, std::string_view message, bool retryable) {
  core::CommandError error;
  error.category = "AUTHORIZATION";
  error.code = std::string(code);
  error.message = std::string(message);
  error.status = 403;
  error.retryable = retryable;
  return error;
}

// The kind of WindowError is not read: a failed lookup of whatever kind gives this same error.
core::Result<void, core::CommandError> require_main_window(const core::Result<void, WindowError>& lookup) {
  if (lookup) return {};
  core::CommandError error;
  error.category = "DESKTOP";
  error.code = "MAIN_WINDOW_NOT_FOUND";
  error.message = "Vexlin Vuru 主窗口不存在";
  return error;
}

}  // namespace internal_devtools_commands

boost::asio::awaitable<void> internal_devtools_open(const InternalDevtoolsContext& context, Shell& shell,
                                                    ipc::Invocation invocation) {
  using internal_devtools_commands::authorization_error;
  auto reject = [&](const core::CommandError& error) { ipc::reject(invocation, error); };

  if (!context.is_online())
    co_return reject(authorization_error("INTERNAL_DEVTOOLS_ONLINE_REQUIRED", "开发者工具仅对在线内部账号开放", true));
  const auto first = context.auth->session_snapshot();
  if (!first) co_return reject(authorization_error("INTERNAL_DEVTOOLS_SESSION_REQUIRED", "当前在线会话不可用", true));

  auto flags = co_await core::account::fetch_permission_flags(*context.auth);
  if (!flags) co_return reject(core::CommandError::from_core(std::move(flags).error()));
  if (!flags->is_granted(core::account::kPlatformOverviewPermission))
    co_return reject(authorization_error("INTERNAL_DEVTOOLS_FORBIDDEN", "当前账号没有开发者工具权限", false));

  // The permission was asked for the first session; open only while that one still holds.
  const auto changed = authorization_error("INTERNAL_DEVTOOLS_SESSION_CHANGED", "当前在线会话已经变化", true);
  if (!context.is_online()) co_return reject(changed);
  const auto second = context.auth->session_snapshot();
  // Comparing the user alone would let a new session of the same account pass on the old answer.
  if (!second || second->session_id != first->session_id || second->user.id != first->user.id)
    co_return reject(changed);

  // No co_await stands between the second check and this call, so the coroutine is not suspended
  // in between.
  auto opened = internal_devtools_commands::require_main_window(shell.open_main_window_devtools());
  if (!opened) co_return reject(opened.error());
  ipc::resolve(invocation, nullptr);
}

}  // namespace vuru::desktop::commands
