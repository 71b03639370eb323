#pragma once
// The update commands: `update_check` publishes and answers the check's state;
// `update_download_and_install` answers only "up_to_date" (a successful install restarts the
// client). Neither needs a login; failures are the error states' CommandErrors. Each works on the
// UpdateContext; the install also restarts or ends the program through the application handle.

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.hpp"
#include "desktop/commands/update_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

boost::asio::awaitable<void> update_check(const UpdateContext& context, ipc::Invocation invocation);
boost::asio::awaitable<void> update_download_and_install(const UpdateContext& context, Shell& app,
                                                         ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
