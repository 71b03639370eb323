/*
 * Rejects a call with an error that names the command, in a synchronous and a coroutine form so
 * that either kind of handler can use it; neither touches the application handle.
 */
#include "desktop/commands/unavailable.hpp"

namespace vuru::desktop::commands {

core::CommandError command_not_available(std::string_view command) {
  return core::CommandError{core::command_category::kInternal, std::string(kCommandNotAvailable),
                            "此客户端版本尚未提供该功能：" + std::string(command), std::nullopt, std::nullopt, false};
}

void unavailable_sync(AppHandle&, ipc::Invocation& invocation) {
  invocation.reply.reject(command_not_available(invocation.name).to_json());
}

boost::asio::awaitable<void> unavailable_async(AppHandle&, ipc::Invocation invocation) {
  invocation.reply.reject(command_not_available(invocation.name).to_json());
  // Nothing is awaited here; this statement is what makes the function a coroutine.
  co_return;
}

}  // namespace vuru::desktop::commands
