#pragma once
// What the legal-document commands work on: the session service (its REST client sends the
// public catalogue's requests without a token), the catalogue texts fetched in this run that an
// acceptance proves, and whether the working mode is online now. None is empty in a registered
// context.

#include <functional>
#include <memory>

#include "core/auth/auth_manager.hpp"
#include "core/legal/legal_service.hpp"

namespace vuru::desktop::commands {

struct LegalContext {
  std::shared_ptr<core::auth::AuthManager> auth;
  std::shared_ptr<core::legal::FetchedLegalTexts> texts;
  std::function<bool()> is_online;
};

}  // namespace vuru::desktop::commands
