#pragma once
// The update commands: `update_check` publishes and answers the check's state;
// `update_download_and_install` answers only "up_to_date" (a successful install restarts the
// client). Neither needs a login; failures are the error states' CommandErrors.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> update_check(AppHandle& app, ipc::Invocation invocation);
boost::asio::awaitable<void> update_download_and_install(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
