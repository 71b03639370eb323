#pragma once
// A replay of a stored webhook item through the request executor: the item is read, a delivery
// opened for it, the request executed, and the outcome reported on the delivery.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/auth/auth_manager.hpp"
#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "core/request_execution/executor.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {

inline constexpr std::uint64_t kWebhookReplayTimeoutSeconds = 60;

struct WebhookReplayPlan {
  Uuid inbox_id;
  Uuid item_id;
  Uuid project_id;
  Uuid domain_id;
  WebhookReplayRoute route = WebhookReplayRoute::local;
  std::string target_path_and_query;  // checked once the item is read
  std::string idempotency_key;        // replay_idempotency_key's
};

struct WebhookReplayOutcome {
  WebhookDeliveryResponse delivery;  // as the report left it
  request_execution::RequestExecutionResult execution;
};

// Where the executor's context comes from, asked once the delivery is open (preparing the runtime
// when none is).
using ReplayExecutionContext =
    std::function<boost::asio::awaitable<CoreResult<std::shared_ptr<const request_execution::RequestExecutionContext>>>()>;

// The key a replay goes with: the given one trimmed when not blank, else "webhook:" and a new
// version-7 UUID (a Webhook error when the random source fails).
CoreResult<std::string> replay_idempotency_key(const std::optional<std::string>& given);

// normalize_replay_target_path, its failure as VALIDATION "WEBHOOK_REPLAY_PATH_INVALID".
Result<std::string, CommandError> validate_replay_target_path(std::string_view text);

// In order, stopping at the first error: reads the item's raw form; checks the target path
// (validate_replay_target_path); opens the delivery (create_replay_delivery); takes the context;
// executes the item's method, header bytes (less those is_replayable_header drops, `secrets`'
// names of the inbox included) and body against the path (kWebhookReplayTimeoutSeconds, no
// redirects, origin WEBHOOK_REPLAY, LOCAL_DIRECT for the local route, else VURU_PUBLIC); reports
// the outcome, a failed execution by its error's code (never its message). After a failed
// execution that error is the answer whatever the report did; otherwise a failed report is. A
// CoreError is the CommandError from_core makes of it.
boost::asio::awaitable<Result<WebhookReplayOutcome, CommandError>> replay_item(auth::AuthManager& auth,
                                                                                 const SecretHeaderMemory& secrets,
                                                                                 WebhookReplayPlan plan,
                                                                                 ReplayExecutionContext context);

}  // namespace vuru::core::webhook_inbox
