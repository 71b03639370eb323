#pragma once
// What the update commands work on: the update check and the download-and-install flow, each over
// the shell's update services as they are at the call (update_flow.hpp). Neither is empty in a
// registered context.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "core/common/result.hpp"
#include "core/error/command_error.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/update/update_state.hpp"

namespace vuru::desktop::commands {

struct UpdateContext {
  using Outcome = core::Result<update::UpdateState, core::CommandError>;
  // update::check_for_updates.
  std::function<boost::asio::awaitable<Outcome>()> check_for_updates;
  // update::download_and_install; `app` restarts into the installed program, or exits.
  std::function<boost::asio::awaitable<Outcome>(Shell& shell)> download_and_install;
};

}  // namespace vuru::desktop::commands
