#pragma once
// Broadcast<T>: a bounded multi-producer, multi-consumer channel in which every receiver sees
// every item sent after it subscribed, each at its own pace.
//
//   Broadcast<AppEvent>::Sender events{kEventCapacity};
//   auto rx = events.subscribe();
//   events.send(event);                        // never waits
//   auto next = co_await rx.recv();            // an item, Lagged{n} or Closed
//
// The channel holds the last `capacity` items. A receiver that is `capacity` items behind does
// not hold senders up: the next send overwrites the oldest item it has not read, and its next
// receive reports Lagged{n} (n items lost for good) once, then goes on with the oldest item still
// held. The channel closes when its last Sender is destroyed; receivers still get what is held,
// then Closed.
//
// Thread safety: senders and receivers may be used from any thread; one Receiver is used by one
// coroutine at a time. A waiting receive resumes on the executor of the coroutine that awaits it.
// Cancelling a waiting receive (a `||` whose other branch won, a cancellation slot) or destroying
// its coroutine takes nothing from the channel; a cancelled receive ends by throwing
// system_error(operation_aborted), as Asio's own operations do. For `||` to be lossless both branches must run on one thread or
// strand, as Asio's cancellation requires anyway. recv() always passes once through the executor,
// even when an item is ready; that is what keeps a lost `||` race from taking the item.

#include "core/sync/closed.hpp"
#include "core/sync/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vuru::core::sync {

// A receiver fell behind: `lost` items were overwritten before it read them.
struct Lagged {
  std::uint64_t lost = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};

template <class T>
class Broadcast {
  struct State;

 public:
  using RecvResult = std::variant<T, Lagged, Closed>;

  class Receiver;

  // A handle that sends on the channel. Copies send on the same channel; the channel closes when
  // the last of them is destroyed.
  class Sender {
   public:
    // Opens a new channel holding up to `capacity` items (at least 1).
    explicit Sender(std::size_t capacity) : state_{std::make_shared<State>(capacity)} {}
    Sender(const Sender& other) : state_{other.state_} {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      ++state_->senders;
    }
    Sender(Sender&& other) noexcept : state_{std::move(other.state_)} {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      // The last sender closes the channel; wake receivers so that they drain and see Closed.
      if (--state_->senders == 0) state_->waiters.wake_all();
    }

    // Queues `item` for every current receiver without waiting. Returns how many receivers will
    // see it; with none the item is dropped and 0 is returned (not an error).
    std::size_t send(T item) const {
      if (!state_) return 0;
      std::lock_guard lock{state_->mutex};
      return state_->push_locked(std::move(item));
    }

    // A new receiver that sees the items sent from now on.
    Receiver subscribe() const { return Receiver{state_}; }

    std::size_t receiver_count() const {
      if (!state_) return 0;
      std::lock_guard lock{state_->mutex};
      return state_->receivers;
    }

   private:
    std::shared_ptr<State> state_;
  };

  // One read position on the channel. Move-only; see resubscribe() for a second position.
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept
        : state_{std::move(other.state_)}, next_{std::exchange(other.next_, 0)}, wanted_{std::move(other.wanted_)} {}
    Receiver& operator=(Receiver other) noexcept {
      std::swap(state_, other.state_);
      std::swap(next_, other.next_);
      std::swap(wanted_, other.wanted_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      state_->release_locked(next_);
    }

    // Waits for the next item, a lag report or the end of the channel. The receiver must outlive
    // the wait. A moved-from receiver reports Closed.
    boost::asio::awaitable<RecvResult> recv() {
      if (!state_) co_return Closed{};
      const std::shared_ptr<State> state = state_;
      co_return co_await wait_until<RecvResult>(
          state->mutex, state->waiters, [this] { return take_locked(); });
    }

    // The next item, lag report or end of channel if there is one now; nullopt while the channel
    // is open and has nothing new for this receiver.
    std::optional<RecvResult> try_recv() {
      if (!state_) return RecvResult{Closed{}};
      std::lock_guard lock{state_->mutex};
      return take_locked();
    }

    // A new receiver on the same channel that sees the items sent from now on.
    Receiver resubscribe() const { return Receiver{state_}; }

    // From now on, items for which `wanted` is false are passed over without being copied: a
    // receiver that acts on a few kinds of a busy channel then pays nothing for the rest. Lag
    // reports still count every item. `wanted` runs under the channel's lock, so it must be quick
    // and must not use the channel.
    void keep_only(std::function<bool(const T&)> wanted) {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      wanted_ = std::move(wanted);
    }

   private:
    friend class Sender;

    explicit Receiver(std::shared_ptr<State> state) : state_{std::move(state)} {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      ++state_->receivers;
      next_ = state_->tail;
    }

    std::optional<RecvResult> take_locked() {
      State& s = *state_;
      const std::uint64_t oldest = s.oldest_locked();
      if (next_ < oldest) {
        const std::uint64_t lost = oldest - next_;
        next_ = oldest;
        return RecvResult{Lagged{lost}};
      }
      while (next_ < s.tail) {
        Slot& slot = s.slot_at(next_);
        assert(slot.position == next_ && slot.item);  // held: next_ is within [oldest, tail)
        ++next_;
        const bool is_last_reader = --slot.unread == 0;
        if (wanted_ && !wanted_(*slot.item)) {
          if (is_last_reader) slot.item.reset();
          continue;
        }
        // The last receiver to read an item takes it; the others copy it.
        if (is_last_reader) {
          RecvResult result{std::in_place_index<0>, std::move(*slot.item)};
          slot.item.reset();
          return result;
        }
        return RecvResult{std::in_place_index<0>, *slot.item};
      }
      if (s.senders == 0) return RecvResult{Closed{}};
      return std::nullopt;
    }

    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;  // position of the next item this receiver reads
    std::function<bool(const T&)> wanted_;  // empty: every item
  };

 private:
  struct Slot {
    std::optional<T> item;
    std::uint64_t position = 0;
    std::size_t unread = 0;  // receivers that have not read `item` yet
  };

  // The slots grow with the items sent, up to the capacity: most channels are made at start with
  // room for a burst, and a slot made up front is written (and resident) whether an item ever
  // comes or not. While they grow, `tail` equals their count, so the next item's slot is the new
  // last one.
  struct State {
    explicit State(std::size_t capacity_items) : capacity{std::max<std::size_t>(capacity_items, 1)} {
      assert(capacity_items > 0);
    }

    std::uint64_t oldest_locked() const {
      return tail > capacity ? tail - capacity : 0;
    }
    Slot& slot_at(std::uint64_t position) { return slots[position % capacity]; }

    std::size_t push_locked(T&& item) {
      if (receivers == 0) return 0;
      if (slots.size() < capacity) {
        if (slots.size() == slots.capacity())
          slots.reserve(std::min(capacity, std::max<std::size_t>(kFirstSlots, 2 * slots.size())));
        slots.emplace_back();
      }
      Slot& slot = slot_at(tail);
      slot.item = std::move(item);
      slot.position = tail;
      slot.unread = receivers;
      ++tail;
      waiters.wake_all();
      return receivers;
    }

    // A receiver at `next` goes away: it will read none of the items still held for it.
    void release_locked(std::uint64_t next) {
      for (std::uint64_t p = std::max(next, oldest_locked()); p < tail; ++p) {
        Slot& slot = slot_at(p);
        if (--slot.unread == 0) slot.item.reset();
      }
      --receivers;
    }

    static constexpr std::size_t kFirstSlots = 16;
    std::size_t capacity;
    std::mutex mutex;
    std::vector<Slot> slots;
    std::uint64_t tail = 0;  // position the next item sent gets
    std::size_t senders = 1;
    std::size_t receivers = 0;
    WaitList waiters;
  };
};

}  // namespace vuru::core::sync
