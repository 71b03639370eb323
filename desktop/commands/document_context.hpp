#pragma once
// What the document and content-workspace commands work on: the document service and the content
// workspace, the document gate they enter on, the session service their own REST calls go
// through, the agent they stop around a move or clean-up, the blocking pool of their file work,
// the dialog grants and volume facts a picked path is checked with, and what the session answers
// or does at each call (the working mode, the signed-in identity, events and warnings, the
// reconciliation of the workspace with a tree). No member is empty in a registered context.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_document/service.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/common/blocking_pool.hpp"
#include "core/common/uuid.hpp"
#include "core/content_workspace/workspace.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"
#include "core/sync/async_rw_gate.hpp"
#include "desktop/app_state/dialog_grants.hpp"
#include "desktop/events/app_event.hpp"
#include "platform/workspace_target.hpp"

namespace vuru::desktop::lifecycle {
class AgentHost;
}

namespace vuru::desktop {
class Shell;  // the commands that show something outside the program get it beside the context
}

namespace vuru::desktop::commands {

struct DocumentContext {
  std::shared_ptr<core::api_document::ApiDocumentService> documents;
  std::shared_ptr<core::content_workspace::ContentWorkspace> content_workspace;
  std::shared_ptr<core::auth::AuthManager> auth;
  std::shared_ptr<lifecycle::AgentHost> agent;
  // Shared by the document commands and the editor and portal handlers; each move, attach and
  // clean-up holds its exclusive side.
  std::shared_ptr<core::sync::AsyncRwGate> gate;
  std::shared_ptr<core::BlockingPool> blocking_pool;
  // The paths picked in the file dialogs.
  std::shared_ptr<const DialogPathGrants> dialog_grants;
  std::shared_ptr<const platform::VolumeFacts> volume_facts;
  // The client's data folder (that of settings.json), where no document is imported or exported.
  std::filesystem::path data_folder;

  std::function<bool()> is_online;
  // The (user id, device id) of the signed-in session (AppState::session_identity).
  std::function<core::CoreResult<std::pair<core::Uuid, core::Uuid>>()> session_identity;
  std::function<void(events::AppEvent event)> publish;
  // A notification of level "warning"; `message` is shown as it is.
  std::function<void(std::string_view code, std::string message)> publish_warning;
  // Every project's directory of the tree for the account (reconcile_content_workspace); never fails.
  std::function<boost::asio::awaitable<void>(core::Uuid account_id, const core::project_tree::ProjectTree& tree)>
      reconcile_content_workspace;
};


}  // namespace vuru::desktop::commands
