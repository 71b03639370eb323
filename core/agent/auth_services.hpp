#pragma once
// The agent's view of the session service: SessionAccess and ProjectTreeSource over the one
// AuthManager of the application. The desktop hands these to AgentRuntime::create.

#include <memory>

#include "core/auth/auth_manager.hpp"
#include "core/control/control_stream.hpp"

namespace vuru::core::agent {

// Access token, session ids and clearing, straight from `auth`.
std::shared_ptr<control::SessionAccess> session_access(std::shared_ptr<auth::AuthManager> auth);

// The authorised GET api/v1/project-tree of `auth` (one refresh and retry after a rejection).
std::shared_ptr<control::ProjectTreeSource> project_tree_source(std::shared_ptr<auth::AuthManager> auth);

}  // namespace vuru::core::agent
