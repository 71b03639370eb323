/*
 * Holds grants in a mutex-guarded map, where insert sweeps out expired entries and take hands an
 * entry over by removing it.
 */
#include "core/auth_flows/human_grants.hpp"

#include <utility>

namespace vuru::core::auth_flows {

void HumanGrantStore::insert(const Uuid& flow_id, PendingHumanGrant grant, const Timestamp& now) {
  std::lock_guard lock(mutex_);
  std::erase_if(grants_, [&](const auto& entry) { return !(entry.second.expires_at > now); });
  // A flow id already present has its grant replaced, not kept.
  grants_.insert_or_assign(flow_id, std::move(grant));
}

std::optional<PendingHumanGrant> HumanGrantStore::take(const Uuid& flow_id) {
  std::lock_guard lock(mutex_);
  auto found = grants_.find(flow_id);
  if (found == grants_.end()) return std::nullopt;
  // Moved out first, because erase destroys the entry and invalidates found.
  PendingHumanGrant grant = std::move(found->second);
  grants_.erase(found);
  return grant;
}

void HumanGrantStore::clear() {
  std::lock_guard lock(mutex_);
  grants_.clear();
}

std::size_t HumanGrantStore::size() const {
  std::lock_guard lock(mutex_);
  return grants_.size();
}

}  // namespace vuru::core::auth_flows
