#pragma once
// The request executor: sends one composed or replayed request over its route and returns what
// came back. LOCAL_DIRECT goes straight to this device's local target of the project and is
// recorded in the capture store; VURU_PUBLIC asks the service for a public request ticket and
// sends the request to the domain's public HTTPS address with it (the tunnel records it when it
// comes back); LOCAL_SAME_DOMAIN is refused. No route uses a proxy, and a redirect is followed only
// where the route allows it to lead.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/auth_manager.hpp"
#include "core/capture/request_debugger.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/cache.hpp"
#include "core/request_execution/types.hpp"

namespace vuru::core::request_execution {

// Settings of the composer's HTTP client that only tests change.
struct ComposerClientSettings {
  std::optional<std::string> extra_ca_pem_for_test;  // trusted beside the system's roots
  std::vector<std::string> connect_to_for_test;      // curl CONNECT_TO entries
};

// What the executor runs against; it only reads the three shared parts.
struct RequestExecutionContext {
  std::shared_ptr<project_tree::ProjectTreeCache> project_tree;
  std::shared_ptr<capture::RequestDebugger> request_debugger;
  std::shared_ptr<auth::AuthManager> auth;
  ComposerClientSettings client;
};

// Runs one execution. Fails (CoreError, nothing sent) for a check the input does not pass, a
// missing tree, a ticket the service refuses or answers badly, a derivation that cannot be
// registered; after sending, for a response body over 16 MiB (Capture) or a broken body stream
// (Http). A target that cannot be reached or does not answer in time is a result with
// error_code set. A LOCAL_DIRECT record it opened never stays in progress: it ends completed,
// failed, or cancelled when the execution is abandoned.
boost::asio::awaitable<CoreResult<RequestExecutionResult>> execute_request(const RequestExecutionContext& context,
                                                                           RequestExecuteInput input);

}  // namespace vuru::core::request_execution
