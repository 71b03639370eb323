#pragma once
// What the client-release command works on: the state's REST client, which sends no access token.
// Never null in a registered context.

#include <memory>

#include "core/api/api_client.hpp"

namespace vuru::desktop::commands {

struct ClientReleaseContext {
  std::shared_ptr<const core::api::ApiClient> api_client;
};

}  // namespace vuru::desktop::commands
