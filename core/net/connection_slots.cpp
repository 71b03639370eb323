#include "core/net/connection_slots.hpp"

#include <utility>

namespace vuru::core::net {

ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_{std::move(other.owner_)}, id_{other.id_}, token_{other.token_} {}

ConnectionSlots::Slot::~Slot() {
  if (owner_) owner_->release(id_);
}

void ConnectionSlots::Slot::set_idle(bool idle) {
  if (owner_) owner_->mark(id_, idle);
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t capacity) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(capacity));
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take(const sync::CancellationToken& parent) {
  const sync::CancellationToken token = parent.child_token();
  std::optional<sync::CancellationToken> to_evict;
  std::uint64_t id = 0;
  {
    std::lock_guard lock{mutex_};
    if (holders_.size() >= capacity_) {
      auto oldest_idle = holders_.begin();
      while (oldest_idle != holders_.end() && !oldest_idle->second.is_idle) ++oldest_idle;
      if (oldest_idle == holders_.end()) return std::nullopt;
      to_evict = oldest_idle->second.token;
      holders_.erase(oldest_idle);
    }
    id = next_id_++;
    holders_.emplace(id, Holder{token, true});
  }
  // Outside the lock: cancelling wakes the evicted connection's waits.
  if (to_evict) to_evict->cancel();
  return Slot{shared_from_this(), id, token};
}

std::size_t ConnectionSlots::in_use() const {
  std::lock_guard lock{mutex_};
  return holders_.size();
}

void ConnectionSlots::release(std::uint64_t id) {
  std::lock_guard lock{mutex_};
  holders_.erase(id);  // nothing when it was evicted
}

void ConnectionSlots::mark(std::uint64_t id, bool idle) {
  std::lock_guard lock{mutex_};
  if (auto found = holders_.find(id); found != holders_.end()) found->second.is_idle = idle;
}

}  // namespace vuru::core::net
