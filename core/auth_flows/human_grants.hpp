#pragma once
// HumanGrantStore: the redeemable human-verification grants of this process, by local flow id.
// A passed human verification files one grant; the SMS send takes it out again (one grant serves
// at most one SMS request, whatever its remaining uses say); dropping the signed-in account
// empties the store. Memory only, never written to disk; expired grants are removed only when the
// next grant is filed.
//
// Thread safety: one mutex, held only for the map operation itself (nothing inside waits), so any
// task on any thread may call any operation. Taking is one step: of two concurrent takes of the
// same flow id exactly one gets the grant.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/auth_flows/arguments.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core::auth_flows {

struct PendingHumanGrant {
  std::string country_code;        // exactly as the verification request gave it
  std::string phone_number;        // exactly as given
  std::string verification_token;  // the service's grant; never in a command result
  Timestamp expires_at;            // with the service's offset
  std::uint32_t remaining_uses = 0;
  PublicSmsSceneInput scene = PublicSmsSceneInput::register_account;
};

class HumanGrantStore {
 public:
  HumanGrantStore() = default;
  HumanGrantStore(const HumanGrantStore&) = delete;
  HumanGrantStore& operator=(const HumanGrantStore&) = delete;

  // Removes every grant whose expiry is not later than `now`, then files `grant` under `flow_id`
  // (even when it has expired already: the SMS send refuses it then).
  void insert(const Uuid& flow_id, PendingHumanGrant grant, const Timestamp& now);
  // Removes and returns the grant of `flow_id`; nothing when there is none.
  std::optional<PendingHumanGrant> take(const Uuid& flow_id);
  // Drops every grant (account::clear_account_cache).
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Uuid, PendingHumanGrant> grants_;
};

}  // namespace vuru::core::auth_flows
