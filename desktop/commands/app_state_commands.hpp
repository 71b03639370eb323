#pragma once
// app_get_state: the whole application state as one snapshot, and the reply shape that every
// command returning the snapshot shares.

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "desktop/app_state/app_snapshot.hpp"
#include "desktop/commands/command.hpp"

namespace vuru::desktop::commands {

// Resolves the call with the snapshot's JSON; a snapshot that cannot be written rejects it with
// the encoding error's text.
void reply_snapshot(ipc::Invocation& invocation, const AppSnapshot& snapshot);

// The snapshot, or the CommandError of the failure.
void reply_snapshot_result(ipc::Invocation& invocation, const core::CoreResult<AppSnapshot>& result);

boost::asio::awaitable<void> app_get_state(AppHandle& app, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
