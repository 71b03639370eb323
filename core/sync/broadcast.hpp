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
  struct Cursor;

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
      if (--state_->senders == 0) state_->wake_all_locked();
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

    // Whether a current receiver would keep `probe`: one that keeps every item, or one whose
    // keep_only filter accepts it. A sender whose item costs something to make asks first and
    // makes none that nobody keeps; the answer holds when the filters judge the real item as they
    // judge `probe`, and for the moment of the call (a receiver that comes or changes its filter
    // just after misses that item, as if it had been sent just before).
    bool is_kept(const T& probe) const {
      if (!state_) return false;
      std::lock_guard lock{state_->mutex};
      return std::ranges::any_of(state_->cursors,
                                 [&](const Cursor* cursor) { return !cursor->wanted || cursor->wanted(probe); });
    }

    std::size_t receiver_count() const {
      if (!state_) return 0;
      std::lock_guard lock{state_->mutex};
      return state_->cursors.size();
    }

   private:
    std::shared_ptr<State> state_;
  };

  // One read position on the channel. Move-only; see resubscribe() for a second position.
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : state_{std::move(other.state_)}, cursor_{std::move(other.cursor_)} {}
    Receiver& operator=(Receiver other) noexcept {
      std::swap(state_, other.state_);
      std::swap(cursor_, other.cursor_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      state_->release_locked(*cursor_);
    }

    // Waits for the next item, a lag report or the end of the channel. The receiver must outlive
    // the wait. A moved-from receiver reports Closed.
    boost::asio::awaitable<RecvResult> recv() {
      if (!state_) co_return Closed{};
      const std::shared_ptr<State> state = state_;
      co_return co_await wait_until<RecvResult>(
          state->mutex, cursor_->waiters, [this] { return take_locked(); });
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
    // receiver that acts on a few kinds of a busy channel then pays nothing for the rest. An item
    // sent while the receiver has read everything before it is passed over by the send itself,
    // which then neither wakes the receiver nor holds the item for it (so such items never make
    // it lag); behind, it passes them over as it reads, and its lag reports count every item.
    // `wanted` runs under the channel's lock, on the sender's thread as well as the receiver's,
    // so it must be quick, must not use the channel and must stay callable while the receiver is.
    void keep_only(std::function<bool(const T&)> wanted) {
      if (!state_) return;
      std::lock_guard lock{state_->mutex};
      cursor_->wanted = std::move(wanted);
    }

   private:
    friend class Sender;

    explicit Receiver(std::shared_ptr<State> state) : state_{std::move(state)} {
      if (!state_) return;
      cursor_ = std::make_unique<Cursor>();
      std::lock_guard lock{state_->mutex};
      cursor_->next = state_->tail;
      state_->cursors.push_back(cursor_.get());
    }

    std::optional<RecvResult> take_locked() {
      State& s = *state_;
      std::uint64_t& next = cursor_->next;
      const std::uint64_t oldest = s.oldest_locked();
      if (next < oldest) {
        const std::uint64_t lost = oldest - next;
        next = oldest;
        return RecvResult{Lagged{lost}};
      }
      while (next < s.tail) {
        Slot& slot = s.slot_at(next);
        // Held for this receiver: next is within [oldest, tail) and the send did not pass it over.
        assert(slot.position == next && slot.item);
        ++next;
        const bool is_last_reader = --slot.unread == 0;
        if (cursor_->wanted && !cursor_->wanted(*slot.item)) {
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
    // On the heap, so that a send may pass items over for it while this handle moves.
    std::unique_ptr<Cursor> cursor_;
  };

 private:
  // One receiver's place on the channel, guarded by the channel's mutex.
  struct Cursor {
    std::uint64_t next = 0;                // position of the next item this receiver reads
    std::function<bool(const T&)> wanted;  // empty: every item
    WaitList waiters;                      // its receive, while parked
  };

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
      if (cursors.empty()) return 0;
      if (slots.size() < capacity) {
        if (slots.size() == slots.capacity())
          slots.reserve(std::min(capacity, std::max<std::size_t>(kFirstSlots, 2 * slots.size())));
        slots.emplace_back();
      }
      Slot& slot = slot_at(tail);
      slot.item = std::move(item);
      slot.position = tail;
      slot.unread = 0;
      for (Cursor* cursor : cursors) {
        // A receiver that has read everything before this item and does not want it is moved
        // past it here: it is not woken for an item it would only pass over.
        if (cursor->wanted && cursor->next == tail && !cursor->wanted(*slot.item)) {
          ++cursor->next;
          continue;
        }
        ++slot.unread;
        cursor->waiters.wake_all();
      }
      if (slot.unread == 0) slot.item.reset();
      ++tail;
      return cursors.size();
    }

    void wake_all_locked() noexcept {
      for (Cursor* cursor : cursors) cursor->waiters.wake_all();
    }

    // A receiver goes away: it will read none of the items still held for it.
    void release_locked(const Cursor& cursor) {
      for (std::uint64_t p = std::max(cursor.next, oldest_locked()); p < tail; ++p) {
        Slot& slot = slot_at(p);
        if (--slot.unread == 0) slot.item.reset();
      }
      std::erase(cursors, &cursor);
    }

    static constexpr std::size_t kFirstSlots = 16;
    std::size_t capacity;
    std::mutex mutex;
    std::vector<Slot> slots;
    std::uint64_t tail = 0;  // position the next item sent gets
    std::size_t senders = 1;
    std::vector<Cursor*> cursors;  // one per receiver
  };
};

}  // namespace vuru::core::sync
