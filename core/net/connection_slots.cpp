/*
 * Keeps a bounded map of connection holders under one mutex and makes room in it by cancelling the
 * receiving holder that is due first. take() gets a decision from admit_locked() under the mutex,
 * then acts on it unlocked: it returns a Slot, gives up, or waits for a holder's end and asks
 * again. A Slot reports its phase back by id, and its destructor erases the holder and fires the
 * end that waiting take() calls listen for.
 */
#include "core/net/connection_slots.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

namespace vuru::core::net {

using namespace boost::asio::experimental::awaitable_operators;

// Moving empties the other slot's owner, so its destructor releases nothing and the id is given
// back once.
ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_{std::move(other.owner_)}, id_{other.id_}, token_{other.token_} {}

ConnectionSlots::Slot::~Slot() {
  if (owner_) owner_->release(id_);
}

void ConnectionSlots::Slot::receive(Clock::time_point due) {
  if (owner_) owner_->mark(id_, Phase::receiving, due);
}

bool ConnectionSlots::Slot::serve() { return owner_ && owner_->start_serving(id_); }

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t capacity, std::chrono::milliseconds first_progress) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(capacity, first_progress));
}

ConnectionSlots::Admission ConnectionSlots::admit_locked(const sync::CancellationToken& token) {
  if (holders_.size() < capacity_) {
    const std::uint64_t id = next_id_++;
    holders_.emplace(id, Holder{token, sync::CancellationToken{}, Phase::receiving, Clock::now() + first_progress_});
    return Admission{id, std::nullopt, std::nullopt};
  }
  Holder* victim = nullptr;
  Holder* ending = nullptr;
  for (auto& [id, holder] : holders_) {
    if (holder.phase == Phase::evicted) ending = &holder;
    // With receivers due at 5 s and 9 s, the one at 5 s is chosen; the strict comparison keeps the
    // lower id on a tie.
    if (holder.phase == Phase::receiving && (!victim || holder.due < victim->due)) victim = &holder;
  }
  if (victim) {
    victim->phase = Phase::evicted;
    return Admission{std::nullopt, victim->ended, victim->token};
  }
  if (ending) return Admission{std::nullopt, ending->ended, std::nullopt};
  return Admission{};
}

boost::asio::awaitable<std::optional<ConnectionSlots::Slot>> ConnectionSlots::take(sync::CancellationToken parent) {
  const sync::CancellationToken token = parent.child_token();
  for (;;) {
    Admission admission;
    {
      std::lock_guard lock{mutex_};
      admission = admit_locked(token);
    }
    if (admission.id) co_return Slot{shared_from_this(), *admission.id, token};
    if (!admission.ended) co_return std::nullopt;
    // Outside the lock: cancelling wakes the evicted connection's waits.
    if (admission.evict) admission.evict->cancel();
    // Several newcomers may wait on the same end, so waking grants nothing: the loop competes for
    // the freed slot again. Index 0 means the parent fired.
    auto waited = co_await (parent.cancelled() || admission.ended->cancelled());
    if (waited.index() == 0) co_return std::nullopt;
  }
}

std::size_t ConnectionSlots::in_use() const {
  std::lock_guard lock{mutex_};
  return holders_.size();
}

void ConnectionSlots::release(std::uint64_t id) {
  sync::CancellationToken ended;
  {
    std::lock_guard lock{mutex_};
    const auto found = holders_.find(id);
    if (found == holders_.end()) return;
    ended = found->second.ended;
    holders_.erase(found);
  }
  // Fired after the erase, so a woken take() can find the slot free, and outside the mutex, which
  // that take() locks again.
  ended.cancel();
}

void ConnectionSlots::mark(std::uint64_t id, Phase phase, Clock::time_point due) {
  std::lock_guard lock{mutex_};
  const auto found = holders_.find(id);
  if (found == holders_.end() || found->second.phase == Phase::evicted) return;
  found->second.phase = phase;
  found->second.due = due;
}

bool ConnectionSlots::start_serving(std::uint64_t id) {
  std::lock_guard lock{mutex_};
  const auto found = holders_.find(id);
  if (found == holders_.end() || found->second.phase == Phase::evicted) return false;
  found->second.phase = Phase::serving;
  return true;
}

}  // namespace vuru::core::net
